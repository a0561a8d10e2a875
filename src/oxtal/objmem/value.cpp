// value.cpp - memory blocks, the cell allocator, sticky sections, the const
// flag, and the conversions of a value to number, truth and text.
#include "objmem/value.h"

#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <locale.h>

#include "launcher/log.h"
#include "objmem/alloc.h"
#include "objmem/array.h"
#include "objmem/gc.h"
#include "objmem/heap.h"

namespace ox {

ObjectMemory g_memory;

static const char kComponent[] = "ObjectManager";

void object_assertion() {
    if (trace_level() >= 3) log_write(kComponent, "Object assertion failed");
}

// ---------------------------------------------------------------------------
// Blocks and allocation.

static void add_block(uint32_t cells) {
    size_t bytes = sizeof(ValueBlock) + size_t(cells) * sizeof(Value);
    // A refused block is reported in the log before the allocation wrapper
    // ends the process with its out-of-memory message.
    auto* block = static_cast<ValueBlock*>(std::malloc(bytes));
    if (!block) {
        if (trace_level() >= 1) log_write(kComponent, "memory block allocation failed!");
        block = static_cast<ValueBlock*>(xmalloc(bytes));
    }
    block->next = g_memory.blocks;
    block->count = cells;
    g_memory.blocks = block;
    g_memory.total_cells += cells;
    // The block's first cell becomes the head; its cells chain in address
    // order and the last one links to the previous head.
    Value* c = block->cells();
    for (uint32_t i = 0; i < cells; ++i) {
        c[i].header = 0;
        c[i].bits = 0;
        c[i].link = (i + 1 < cells) ? &c[i + 1] : g_pool.free_list;
    }
    g_pool.free_list = c;
}

static void discard_memory() {
    for (ValueBlock* b = g_memory.blocks; b;) {
        ValueBlock* next = b->next;
        Value* c = b->cells();
        for (uint32_t i = 0; i < b->count; ++i)
            if (c[i].header & HdrUsed) release_payload(&c[i]);
        std::free(b);
        b = next;
    }
    RootEnumerator roots = g_memory.roots;
    g_memory = ObjectMemory{};
    g_pool = detail::CellPool{};
    g_memory.roots = roots;
}

int init_object_memory(int cells) {
    if (g_memory.blocks) discard_memory();
    g_memory.block_cells = cells < 1 ? uint32_t(kDefaultBlockCells) : uint32_t(cells);
    add_block(g_memory.block_cells);
    g_memory.gc_count = 0;
    g_memory.last_gc = 0;
    return 0;
}

int set_root_enumerator(RootEnumerator fn) {
    g_memory.roots = fn;
    return 0;
}

// The free list ran dry: collect, and add a block unless the collection
// recovered at least a quarter of all cells.
static void refill_free_list() {
    int freed = collect_garbage(nullptr);
    if (g_pool.free_list && freed >= 0 && freed >= g_memory.total_cells / 4) return;
    if (trace_level() >= 1) log_write(kComponent, "allocating new memory block!");
    add_block(g_memory.block_cells);
}

// Counts free cells, stopping at limit: a request only needs to know whether
// the list is long enough, and walking it costs no more than using it.
static int64_t free_cells_up_to(int64_t limit) {
    int64_t n = 0;
    for (Value* c = g_pool.free_list; c && n < limit; c = c->link) ++n;
    return n;
}

void reserve_cells(int64_t n) {
    if (n <= 0 || free_cells_up_to(n) >= n) return;
    // One collection, exactly as the first allocation to find the list empty
    // would run it; if that leaves too few cells, every further block the
    // request needs is added now rather than after a collection of its own
    // (which could only free cells the request has not taken yet).
    int freed = collect_garbage(nullptr);
    int64_t have = free_cells_up_to(n);
    if (have >= n && freed >= 0 && freed >= g_memory.total_cells / 4) return;
    int64_t per_block = g_memory.block_cells;
    int64_t blocks = have >= n ? 1 : (n - have + per_block - 1) / per_block;
    for (int64_t i = 0; i < blocks; ++i) {
        if (trace_level() >= 1) log_write(kComponent, "allocating new memory block!");
        add_block(g_memory.block_cells);
    }
}

namespace detail {

CellPool g_pool;

Value* new_value_refill() {
    if (!g_pool.free_list) {
        refill_free_list();
    } else {
#ifdef OXTAL_GC_STRESS
        // Stress builds collect before every allocation; an empty list takes
        // the ordinary path above so the block-growth rule stays observable.
        collect_garbage(nullptr);
#endif
    }
    Value* v = g_pool.free_list;
    g_pool.free_list = v->link;
    v->bits = 0;
    if (g_pool.sticky_level > 0) {
        v->header = HdrUsed | HdrSticky;
        v->link = g_pool.sticky_list;
        g_pool.sticky_list = v;
    } else {
        v->header = HdrUsed;
        v->link = nullptr;
    }
    return v;
}

}  // namespace detail

static inline void store_integer(Value* v, double whole) {
    v->num = whole == 0 ? 0.0 : whole;  // an integer never holds -0
    set_tag(v, TagInt);
}

Value* new_integer(double whole) {
    Value* v = new_value();
    store_integer(v, whole);
    return v;
}

Value* new_double(double d) {
    Value* v = new_value();
    v->num = d;
    set_tag(v, TagDouble);
    return v;
}

Value* new_string(const char* text) {
    Value* v = new_value();
    set_text(v, text, false);
    return v;
}

Value* new_string_n(const char* text, size_t len) {
    Value* v = new_value();
    set_text_n(v, text, len);
    return v;
}

Value* new_literal(const char* text) {
    Value* v = new_value();
    v->lit = text;
    set_tag(v, TagLiteral);
    return v;
}

// ---------------------------------------------------------------------------
// Storing texts.

static inline void store_short(Value* v, const char* text, size_t len) {
    char bytes[kShortMax] = {};
    std::memcpy(bytes, text, len);  // text may lie in v's own payload
    std::memcpy(v->inl, bytes, kShortMax);
    set_tag(v, TagShort0 + uint32_t(len));
}

// The head in front of the characters of a heap text.
struct HeapTextHead {
    size_t length;
    size_t capacity;
};

static inline HeapTextHead* text_head(const char* chars) {
    return reinterpret_cast<HeapTextHead*>(const_cast<char*>(chars)) - 1;
}

char* heap_text_new(size_t capacity) {
    auto* head = static_cast<HeapTextHead*>(xmalloc(sizeof(HeapTextHead) + capacity + 1));
    head->length = 0;
    head->capacity = capacity;
    return reinterpret_cast<char*>(head + 1);
}

static void heap_text_free(char* chars) { xfree(text_head(chars)); }

// Takes ownership of a heap text of len characters and counts it toward the
// forced collection, which keeps this cell alive as its extra root.
static void store_heap(Value* v, char* text, size_t len) {
    text[len] = '\0';
    text_head(text)->length = len;
    v->str = text;
    set_tag(v, TagString);
    g_memory.string_bytes += len;
    if (g_memory.string_bytes > kStringBytesTrigger) collect_garbage(v);
}

void set_heap_text(Value* v, char* chars, size_t len) {
    release_payload(v);
    store_heap(v, chars, len);
}

void heap_text_append(Value* v, const char* text, size_t len) {
    HeapTextHead* head = text_head(v->str);
    size_t old = head->length;
    if (old + len > head->capacity) {
        size_t want = old + len;
        size_t grown = head->capacity + head->capacity / 2;
        size_t capacity = grown > want ? grown : want;
        head = static_cast<HeapTextHead*>(xrealloc(head, sizeof(HeapTextHead) + capacity + 1));
        head->capacity = capacity;
        v->str = reinterpret_cast<char*>(head + 1);
    }
    std::memcpy(v->str + old, text, len);
    v->str[old + len] = '\0';
    head->length = old + len;
    g_memory.string_bytes += len;
    if (g_memory.string_bytes > kStringBytesTrigger) collect_garbage(v);
}

void move_heap_text(Value* dst, Value* src) {
    char* chars = src->str;
    src->bits = 0;
    set_tag(src, TagNil);
    release_payload(dst);
    dst->str = chars;
    set_tag(dst, TagString);
}

// A heap text holding text[0..len), which has no zero byte.
static char* copy_text(const char* text, size_t len) {
    char* copy = heap_text_new(len);
    std::memcpy(copy, text, len);
    return copy;
}

int set_text(Value* v, const char* text, bool take) {
    if (!v) {
        object_assertion();
        return -1;
    }
    if (!text) {
        store_short(v, "", 0);
        return 0;
    }
    size_t len = std::strlen(text);
    if (len <= kShortMax) {
        store_short(v, text, len);
        if (take) xfree(const_cast<char*>(text));
        return 0;
    }
    char* chars = copy_text(text, len);
    if (take) xfree(const_cast<char*>(text));
    store_heap(v, chars, len);
    return 0;
}

int set_text_n(Value* v, const char* text, size_t len) {
    if (!v) {
        object_assertion();
        return -1;
    }
    if (!text) len = 0;
    if (len <= kShortMax) {
        store_short(v, text ? text : "", len);
        return 0;
    }
    // A long text is cut at a zero byte, as every reader of it would see it.
    if (const void* zero = std::memchr(text, '\0', len)) len = size_t(static_cast<const char*>(zero) - text);
    store_heap(v, copy_text(text, len), len);
    return 0;
}

void release_payload(Value* v) {
    uint32_t tag = value_tag(v);
    if (tag == TagString) {
        heap_text_free(v->str);
    } else if (tag == TagArray) {
        array_release(v->arr);
    }
    v->bits = 0;
    set_tag(v, TagNil);
}

int set_nil(Value* v) {
    if (!v) {
        object_assertion();
        return -1;
    }
    release_payload(v);
    return 0;
}

int set_int(Value* v, int n) { return set_integer(v, double(n)); }

int set_integer(Value* v, double whole) {
    if (!v) {
        object_assertion();
        return -1;
    }
    release_payload(v);
    store_integer(v, whole);
    return 0;
}

int set_double(Value* v, double d) {
    if (!v) {
        object_assertion();
        return -1;
    }
    release_payload(v);
    v->num = d;
    set_tag(v, TagDouble);
    return 0;
}

int set_string(Value* v, const char* text) {
    if (!v) {
        object_assertion();
        return -1;
    }
    return set_string_n(v, text, text ? std::strlen(text) : 0);
}

int set_string_n(Value* v, const char* text, size_t len) {
    if (!v) {
        object_assertion();
        return -1;
    }
    if (len <= kShortMax) {
        char bytes[kShortMax];
        if (len) std::memcpy(bytes, text, len);  // before the payload goes
        release_payload(v);
        store_short(v, bytes, len);
        return 0;
    }
    char* copy = copy_text(text, len);
    release_payload(v);
    store_heap(v, copy, len);
    return 0;
}

// ---------------------------------------------------------------------------
// Sticky sections and flags.

int sticky_enter() {
    g_memory.sticky_active = true;
    return ++g_pool.sticky_level;
}

int sticky_leave() {
    if (--g_pool.sticky_level <= 0) {
        for (Value* c = g_pool.sticky_list; c;) {
            Value* next = c->link;
            c->header &= ~HdrSticky;
            c->link = nullptr;
            c = next;
        }
        g_pool.sticky_list = nullptr;
        g_memory.sticky_active = false;
    }
    return g_pool.sticky_level;
}

void sticky_drop() { --g_pool.sticky_level; }

void sticky_keep(Value* v) {
    if (g_pool.sticky_level <= 0 || (v->header & HdrSticky)) return;
    v->header |= HdrSticky;
    v->link = g_pool.sticky_list;
    g_pool.sticky_list = v;
}

int sticky_level() { return g_pool.sticky_level; }

int make_const(Value* v) {
    if (!v) {
        object_assertion();
        return -1;
    }
    v->header |= HdrConst;
    return 0;
}

const char* string_chars(const Value* v, size_t* len) {
    if (!v) return nullptr;
    uint32_t tag = value_tag(v);
    if (tag == TagString) {
        *len = text_head(v->str)->length;
        return v->str;
    }
    if (is_short_tag(tag)) {
        *len = tag - TagShort0;
        return v->inl;
    }
    if (tag == TagLiteral) {
        const char* s = v->lit ? v->lit : "";
        *len = std::strlen(s);
        return s;
    }
    return nullptr;
}

int is_false_slow(const Value* v) {
    if (!v) {
        object_assertion();
        return 0;
    }
    uint32_t tag = value_tag(v);
    switch (tag) {
    case TagNil:
        return 1;
    case TagInt:
    case TagDouble:
        return v->num == 0;  // NaN is true
    case TagArray:
        return 0;
    default:
        break;
    }
    size_t len = 0;
    const char* s = string_chars(v, &len);
    if (!s || len == 0) return 1;
    // A text is false when its leading integer is 0 and it is shorter than two
    // characters: one character is false unless it is a digit 1..9.
    if (len >= 2) return 0;
    return !(s[0] >= '1' && s[0] <= '9');
}

// ---------------------------------------------------------------------------
// Numbers and texts.

static locale_t c_locale() {
    static locale_t loc = newlocale(LC_ALL_MASK, "C", nullptr);
    return loc;
}

static inline bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
static inline bool is_digit(char c) { return c >= '0' && c <= '9'; }

// atof restricted to decimal notation: hexadecimal numbers, infinities and
// NaNs are not numbers of the language, so their texts read as 0.
static double read_decimal(const char* text) {
    const char* p = text;
    while (is_blank(*p)) ++p;
    const char* q = p;
    if (*q == '+' || *q == '-') ++q;
    if (!(is_digit(*q) || (*q == '.' && is_digit(q[1])))) return 0.0;
    if (q[0] == '0' && (q[1] == 'x' || q[1] == 'X')) return 0.0;  // "0x..." reads as 0
    locale_t loc = c_locale();
    return loc ? strtod_l(p, nullptr, loc) : std::strtod(p, nullptr);
}

int parse_number(const char* text, double* out) {
    if (!text) {
        *out = 0;
        return 2;
    }
    double d = read_decimal(text);
    if (std::strchr(text, '.')) {
        *out = d;
        return 4;
    }
    // A text without "." is an int when it reads as a whole number (so "1e3"
    // is int 1000). The fraction is compared by magnitude: "-15e-1" is the
    // double -1.5, not an int -1.
    double whole = 0;
    double frac = std::modf(d, &whole);
    if (std::fabs(frac) < 2.220446049250313e-16) {
        *out = whole == 0 ? 0.0 : whole;
        return 2;
    }
    *out = d;
    return 4;
}

int to_number(const Value* v, double* out) {
    if (!v) {
        object_assertion();
        return -1;
    }
    switch (uint32_t tag = value_tag(v)) {
    case TagInt:
        *out = v->num;
        return 2;
    case TagDouble:
        *out = v->num;
        return 4;
    case TagNil:
    case TagShort0:
        *out = 0;
        return 2;
    case TagString:
        return parse_number(v->str, out);
    case TagLiteral:
        return parse_number(v->lit, out);
    case TagArray:
        return -1;
    default:
        if (is_short_tag(tag)) {
            char buf[kShortMax + 1];
            size_t len = tag - TagShort0;
            std::memcpy(buf, v->inl, len);
            buf[len] = '\0';
            return parse_number(buf, out);
        }
        return -1;
    }
}

int to_int_slow(const Value* v) {
    double d = 0;
    if (to_number(v, &d) < 0) return 0;
    d = std::trunc(d);
    if (!(d >= -2147483648.0 && d <= 2147483647.0)) return INT32_MIN;  // NaN too
    return int(d);
}

double to_double(const Value* v) {
    double d = 0;
    return to_number(v, &d) < 0 ? 0.0 : d;
}

int format_number(double d, bool is_int, char* buf) {
    if (is_int && d == std::trunc(d) && d > -1e18 && d < 1e18) {
        // Whole numbers print exactly as "%.f" does, without the formatter.
        long long n = (long long)d;
        char tmp[24];
        int k = 0;
        unsigned long long u = n < 0 ? 0ull - (unsigned long long)n : (unsigned long long)n;
        do {
            tmp[k++] = char('0' + u % 10);
            u /= 10;
        } while (u);
        int len = 0;
        if (n < 0) buf[len++] = '-';
        while (k) buf[len++] = tmp[--k];
        buf[len] = '\0';
        return len;
    }
    int len = std::snprintf(buf, kNumberTextMax, is_int ? "%.f" : "%f", d);
    return len < 0 ? 0 : (len >= int(kNumberTextMax) ? int(kNumberTextMax) - 1 : len);
}

int value_text(const Value* v, char* buf, int* len) {
    if (!v || !len) {
        object_assertion();
        return 0;
    }
    char num[kNumberTextMax];
    const char* s = nullptr;
    size_t n = 0;
    uint32_t tag = value_tag(v);
    if (is_number_tag(tag)) {
        n = size_t(format_number(v->num, tag == TagInt, num));
        s = num;
    } else {
        s = string_chars(v, &n);
    }
    if (!s) {  // nil and arrays have no text
        if (buf)
            buf[0] = '\0';
        else
            *len = -1;
        return 0;
    }
    if (!buf) {
        *len = int(n);
        return 0;
    }
    size_t cap = *len > 0 ? size_t(*len) : 0;
    size_t k = n < cap ? n : cap;
    std::memcpy(buf, s, k);
    buf[k] = '\0';
    *len = int(k);
    return 0;
}

char* to_new_string(const Value* v) {
    if (!v) {
        object_assertion();
        return nullptr;
    }
    int len = 0;
    value_text(v, nullptr, &len);
    if (len < 0) return nullptr;
    auto* text = static_cast<char*>(xmalloc(size_t(len) + 1));
    value_text(v, text, &len);
    return text;
}

void free_text(void* text) { xfree(text); }

}  // namespace ox
