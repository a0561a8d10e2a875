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
// Header bits: 0 collect, 1 used, 2 sticky, 3..10 type tag, 12 const.
#pragma once

#include <cstddef>
#include <cstdint>

struct ArrayRec;  // array record (array.h)

struct Value {
    uint32_t header;
    union {
        double num;         // Int, Double
        char* str;          // String (owned)
        const char* lit;    // Literal (borrowed)
        char inl[8];        // short strings
        ArrayRec* arr;      // Array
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
};

inline uint32_t value_tag(const Value* v) { return (v->header >> 3) & 0xff; }
inline bool is_short_tag(uint32_t tag) { return tag >= TagShort0 && tag <= TagShort8; }
inline bool is_string_tag(uint32_t tag) {
    return tag == TagString || is_short_tag(tag) || tag == TagLiteral;
}
// Replaces the type (and clears const), keeping the collect/used/sticky bits.
inline void set_tag(Value* v, uint32_t tag) { v->header = (v->header & 7u) | (tag << 3); }

// Object memory life cycle and allocation.
int init_object_memory(int cells);
using RootVisitor = void (*)(Value* v, void* closure);
using RootEnumerator = void (*)(RootVisitor visit, void* closure);
int set_root_enumerator(RootEnumerator fn);

Value* new_value();
Value* new_int(int n);
Value* new_double(double d);
Value* new_string(const char* text);
Value* new_literal(const char* text);
int set_text(Value* v, const char* text, bool take);

int sticky_enter();
int sticky_leave();
void sticky_drop();
int sticky_level();

int make_const(Value* v);
int is_array(const Value* v);
int is_nil(const Value* v);
int is_false(const Value* v);

int value_text(const Value* v, char* buf, int* len);
int to_number(const Value* v, double* out);
int to_int(const Value* v);
double to_double(const Value* v);
char* to_new_string(const Value* v);
void free_text(void* text);

// The converted text of a string value without copying (null for non-strings);
// *len receives its length.
const char* string_chars(const Value* v, size_t* len);

}  // namespace ox
