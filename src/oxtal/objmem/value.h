// value.h - value cells, memory blocks and the conversions every module uses.
//
// Representation. Every value a program touches is a pointer to one fixed
// 24-byte cell: a 32-bit header, an 8-byte payload and a link word. Integers
// are stored as doubles (tag Int) so arithmetic never converts between
// representations; texts of up to 8 bytes live inline in the payload (tags
// 6..14, length = tag - 6, an 8-byte text has no terminator) so the common
// short keys and numbers-as-text need no heap allocation; longer texts are
// owned heap strings (tag String); string constants of a loaded book are
// borrowed (tag Literal). Cells come from large blocks and are recycled
// through a free list threaded through the link word; nothing frees a cell
// explicitly - the collector reclaims what the roots no longer reach.
//
// Header bits: 0 collect, 1 used, 2 sticky, 3..10 type tag, 12 const,
// 13 temporary.
//
// Heap texts. The characters of a String cell are preceded by a small head
// holding their length and the room allocated for them, so reading a long
// text never scans it and appending to one grows it geometrically. The
// stored length is that of the terminated text (a text is cut at its first
// zero byte, as when it was read with strlen).
//
// Temporaries. A String cell that a concatenation of the instruction loop
// has just made is marked temporary while the operand stack holds its only
// reference: the next concatenation appends to it in place and an
// assignment takes its characters over instead of copying them. Every place
// where a stack value may gain a second reference (duplication, becoming a
// call argument, leaving a nested run) clears the mark; any change of type
// clears it too.
//
// Sticky sections. Code that allocates several cells before they are
// reachable from a root brackets the work with sticky_enter/sticky_leave (or
// a StickySection guard): cells allocated inside survive any collection the
// allocations trigger, together with whatever they hold. Only the outermost
// leave releases them.
//
// Null values. Every operation taking a Value* answers a null pointer with the
// logged "Object assertion failed" (level 3) and its neutral result.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ox {
struct ArrayRec;  // array record (array.h)
}

struct Value {
    uint32_t header;
    union {
        double num;         // Int, Double
        char* str;          // String (owned)
        const char* lit;    // Literal (borrowed)
        char inl[8];        // short strings
        ox::ArrayRec* arr;  // Array
        uint64_t bits;
    };
    Value* link;  // free list / sticky list
};
static_assert(sizeof(Value) == 24, "value cells stay 24 bytes");

namespace ox {

enum ValueTag : uint32_t {
    TagNil = 0,
    TagInt = 2,
    TagDouble = 4,
    TagString = 5,
    TagShort0 = 6,   // short strings: 6 + length, length 0..8
    TagShort8 = 14,
    TagLiteral = 16,
    TagArray = 17,
};

enum HeaderBits : uint32_t {
    HdrCollect = 1u << 0,
    HdrUsed = 1u << 1,
    HdrSticky = 1u << 2,
    HdrTypeMask = 0xffu << 3,  // 0x7f8
    HdrConst = 1u << 12,
    HdrTemp = 1u << 13,
};

// Longest text held inline in a cell.
inline constexpr size_t kShortMax = 8;
// Default number of cells per block (the -m switch's default).
inline constexpr int kDefaultBlockCells = 32000;
// Characters of heap strings stored between two forced collections.
inline constexpr uint64_t kStringBytesTrigger = 20000000;

inline uint32_t value_tag(const Value* v) { return (v->header >> 3) & 0xff; }
inline bool is_short_tag(uint32_t tag) { return tag >= TagShort0 && tag <= TagShort8; }
inline bool is_string_tag(uint32_t tag) {
    return tag == TagString || is_short_tag(tag) || tag == TagLiteral;
}
inline bool is_number_tag(uint32_t tag) { return tag == TagInt || tag == TagDouble; }
// Replaces the type (and clears const), keeping the collect/used/sticky bits.
inline void set_tag(Value* v, uint32_t tag) { v->header = (v->header & 7u) | (tag << 3); }

// Logs "Object assertion failed" (component ObjectManager, level 3).
void object_assertion();

// ---------------------------------------------------------------------------
// Object memory life cycle and allocation.

// Makes the first block of `cells` cells (below 1: 32000) and resets the GC
// count and time. Called again, it first discards the whole previous memory
// (every cell and payload): only start-up and tests do that.
int init_object_memory(int cells);
using RootVisitor = void (*)(Value* v, void* closure);
using RootEnumerator = void (*)(RootVisitor visit, void* closure);
int set_root_enumerator(RootEnumerator fn);

// The allocator state that the inline allocation below reads; everything
// else of the object memory stays private to it (heap.h).
namespace detail {
struct CellPool {
    Value* free_list = nullptr;
    Value* sticky_list = nullptr;
    int32_t sticky_level = 0;
};
extern CellPool g_pool;
// new_value when the free list is empty (or collector stress is on).
Value* new_value_refill();
}  // namespace detail

// A nil cell popped from the free list; collects first when the list is
// empty and adds a block when the collection recovered less than a quarter
// of all cells. Never null.
inline Value* new_value() {
#ifndef OXTAL_GC_STRESS
    // The common case is a pop; refilling, and stress builds, go out of line.
    if (Value* v = detail::g_pool.free_list) {
        detail::g_pool.free_list = v->link;
        v->bits = 0;
        if (detail::g_pool.sticky_level > 0) {
            v->header = HdrUsed | HdrSticky;
            v->link = detail::g_pool.sticky_list;
            detail::g_pool.sticky_list = v;
        } else {
            v->header = HdrUsed;
            v->link = nullptr;
        }
        return v;
    }
#endif
    return detail::new_value_refill();
}
inline Value* new_int(int n) {
    Value* v = new_value();
    v->num = double(n);  // never -0: int 0 converts to +0
    set_tag(v, TagInt);
    return v;
}
// Makes sure the next n allocations find free cells, for a caller about to
// make n cells at once (a large array). When the free list is shorter it runs
// one collection and then adds as many blocks as the remainder needs, instead
// of a collection for every block's worth of cells.
void reserve_cells(int64_t n);
// An int cell holding a whole number beyond the 32-bit range (-0 becomes 0).
Value* new_integer(double whole);
Value* new_double(double d);
Value* new_string(const char* text);
Value* new_string_n(const char* text, size_t len);
Value* new_literal(const char* text);

// Stores a text (null: the empty text) without freeing the previous payload.
// With take set the cell owns `text` afterwards (a short text is copied inline
// and `text` freed). A heap string counts toward the forced collection.
int set_text(Value* v, const char* text, bool take);
int set_text_n(Value* v, const char* text, size_t len);

// Stores that release the previous payload (heap text or array record) first;
// these are the value-table's set_int, set_double and set_string. The text may
// point into the cell's own payload.
int set_int(Value* v, int n);
int set_double(Value* v, double d);
int set_integer(Value* v, double whole);
int set_string(Value* v, const char* text);
// set_string for a text of len characters without a zero byte among them.
int set_string_n(Value* v, const char* text, size_t len);
int set_nil(Value* v);
// Frees a heap text or an array record (with its own key index) and leaves
// the cell nil; flags bits 0..2 are kept.
void release_payload(Value* v);

// Heap texts (see the header comment). heap_text_new gives room for
// `capacity` characters and the terminator, uninitialised; set_heap_text
// stores such a text of len characters into v (taking it over and
// terminating it). heap_text_append adds len characters to the String cell
// v in place.
char* heap_text_new(size_t capacity);
void set_heap_text(Value* v, char* chars, size_t len);
void heap_text_append(Value* v, const char* text, size_t len);
// Moves the characters of the String cell src into dst (which must not be
// const), leaving src nil.
void move_heap_text(Value* dst, Value* src);
inline bool is_temporary(const Value* v) { return (v->header & HdrTemp) != 0; }
inline void clear_temporary(Value* v) {
    if (v) v->header &= ~HdrTemp;
}

int sticky_enter();
int sticky_leave();
void sticky_drop();
int sticky_level();
// Inside a section (level 1 or more): protects an existing cell as if it had
// been allocated there, so a container being filled survives the collections
// that allocating its elements triggers. Does nothing outside a section or on
// a cell that is sticky already.
void sticky_keep(Value* v);

// RAII form of a sticky section.
class StickySection {
public:
    StickySection() { sticky_enter(); }
    ~StickySection() { sticky_leave(); }
    StickySection(const StickySection&) = delete;
    StickySection& operator=(const StickySection&) = delete;
};

int make_const(Value* v);
inline int is_const(const Value* v) { return v && (v->header & HdrConst) ? 1 : 0; }
// Null answers 0 (logged).
inline int is_array(const Value* v) {
    if (!v) return object_assertion(), 0;
    return value_tag(v) == TagArray;
}
inline int is_nil(const Value* v) {
    if (!v) return object_assertion(), 0;
    return value_tag(v) == TagNil;
}
// Truth test: nil, numeric 0 and the texts "", "0" and any single character
// other than 1..9 are false. Numbers and nil are answered inline.
int is_false_slow(const Value* v);
inline int is_false(const Value* v) {
    if (v) {
        uint32_t tag = value_tag(v);
        if (tag == TagInt || tag == TagDouble) return v->num == 0;  // NaN is true
        if (tag == TagNil) return 1;
    }
    return is_false_slow(v);
}

// ---------------------------------------------------------------------------
// Conversions.

// buf null: *len = length of the text (-1 for nil and arrays). buf given: *len
// is the capacity in characters (buf holds *len + 1 bytes); the text is cut to
// it and terminated, *len = characters copied; nil and arrays give "" and
// leave *len alone. Ints print as "%.f", doubles as "%f".
int value_text(const Value* v, char* buf, int* len);
// 2 (int), 4 (double) or -1 (array); nil and the empty short string read as 0.
int to_number(const Value* v, double* out);
// Truncation toward zero; outside the 32-bit range (NaN and infinities too)
// -2147483648; failure 0. An int cell in range (an index, a count) is
// answered inline.
int to_int_slow(const Value* v);
inline int to_int(const Value* v) {
    if (v && value_tag(v) == TagInt && v->num >= -2147483648.0 && v->num <= 2147483647.0) return int(v->num);
    return to_int_slow(v);
}
double to_double(const Value* v);
// A heap copy of the text (free it with free_text); null for nil and arrays.
char* to_new_string(const Value* v);
void free_text(void* text);

// The text of a string value without copying (null for non-strings, "" for a
// null literal); *len receives its length. A short string's bytes are NOT
// terminated when it holds 8 characters: always use *len.
const char* string_chars(const Value* v, size_t* len);

// The numeric reading of a text (null reads as 0): read as atof does, but in
// decimal notation only (blanks, sign, digits, point, exponent; 0 when there
// is no number). A text containing "." is a double (4); otherwise a value
// whose fractional part is below DBL_EPSILON in magnitude is its integral
// part, an int (2).
int parse_number(const char* text, double* out);
// Formats a number as the value text does: "%.f" for kind 2, "%f" for 4.
// Returns the length; buf must hold kNumberTextMax bytes.
inline constexpr size_t kNumberTextMax = 400;
int format_number(double d, bool is_int, char* buf);

}  // namespace ox
