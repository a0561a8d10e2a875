// valueops.cpp - arithmetic, comparison, the string operators, pattern and
// regular-expression matches, assignment and copying.
#include "objmem/valueops.h"

#include <regex.h>

#include <cmath>
#include <cstring>

#include "launcher/log.h"
#include "objmem/alloc.h"
#include "objmem/array.h"
#include "objmem/workstack.h"

namespace ox {

static const char kComponent[] = "ObjectManager";

// ---------------------------------------------------------------------------
// Numbers.

// The numeric reading of an operand with the common cases inline.
static inline int read_operand(const Value* v, double* out) {
    uint32_t tag = value_tag(v);
    if (tag == TagInt || tag == TagDouble) {
        *out = v->num;
        return int(tag);
    }
    return to_number(v, out);
}

static void zero_divide() {
    if (trace_level() >= 2) log_write(kComponent, "floating zero divide occured");
}

// Whole numbers strictly inside the 64-bit range convert exactly; the lower
// bound is excluded so that the remainder of -2^63 by -1 cannot trap.
static inline bool fits_int64(double d) { return d > -9223372036854775808.0 && d < 9223372036854775808.0; }

// The remainder of two whole numbers, truncated toward zero with the sign of
// x as fmod gives it, but in integer arithmetic, which is several times
// faster. y is not 0. Huge integer cells fall back to fmod (exact as well).
static inline double int_remainder(double x, double y) {
    if (fits_int64(x) && fits_int64(y)) return double(int64_t(x) % int64_t(y));
    return std::fmod(x, y);
}

// The result of an arithmetic operator: false when an operand cannot be
// read as a number; otherwise the value and whether it is a double.
static bool arith_result(Value* a, Value* b, int op, double* out, bool* is_double) {
    double x = 0, y = 0;
    int ka = a ? read_operand(a, &x) : int(TagInt);
    int kb = b ? read_operand(b, &y) : int(TagInt);
    if (ka < 0 || kb < 0) return false;
    double r = 0;
    switch (op) {
    case ARITH_ADD: r = x + y; break;
    case ARITH_SUB: r = x - y; break;
    case ARITH_MUL: r = x * y; break;
    case ARITH_DIV:
        if (y == 0)
            zero_divide();
        else
            r = x / y;
        break;
    case ARITH_MOD:
        if (y == 0)
            zero_divide();
        else if (ka == TagInt && kb == TagInt)
            r = int_remainder(x, y);
        else
            r = std::fmod(x, y);
        break;
    default: break;
    }
    *is_double = ka == TagDouble || kb == TagDouble;
    // Sums, differences, products and remainders of whole numbers are whole
    // already; only a quotient needs cutting toward zero.
    *out = *is_double || op != ARITH_DIV ? r : std::trunc(r);
    return true;
}

Value* arith(Value* a, Value* b, int op) {
    double r;
    bool is_double;
    if (!arith_result(a, b, op, &r, &is_double)) return nullptr;
    return is_double ? new_double(r) : new_integer(r);
}

Value* arith_temporary(Value* a, Value* b, int op) {
    Value* reuse = temporary_number_operand(a, b);
    double r;
    bool is_double;
    if (!arith_result(a, b, op, &r, &is_double)) return nullptr;
    Value* v = reuse ? reuse : new_value();
    if (is_double) {
        v->num = r;
        v->header = (v->header & 7u) | (TagDouble << 3) | HdrTemp;
    } else {
        v->num = r == 0 ? 0.0 : r;  // an integer never holds -0
        v->header = (v->header & 7u) | (TagInt << 3) | HdrTemp;
    }
    return v;
}

Value* unary(Value* a, int op) {
    if (op != UNARY_NOT) return new_int(0);
    double x = 0;
    if (a) {
        if (value_tag(a) == TagArray)
            x = 1;
        else if (read_operand(a, &x) < 0)
            return nullptr;
    }
    return new_int(x == 0 ? 1 : 0);
}

Value* compare(Value* a, Value* b, int op) {
    if (!a || !b) {
        object_assertion();
        return nullptr;
    }
    double x = 1, y = 1;  // arrays count as 1
    if (value_tag(a) != TagArray && read_operand(a, &x) < 0) return nullptr;
    if (value_tag(b) != TagArray && read_operand(b, &y) < 0) return nullptr;
    bool r = compare_numbers(x, y, op);
    return new_int(r ? 1 : 0);
}

// ---------------------------------------------------------------------------
// Texts of operands.

// The terminated text of an operand for comparisons and matches: strings and
// literals their own text, anything else its value text cut to 64 characters
// (nil, arrays and null the empty text).
struct OperandText {
    char buf[kOperandTextMax + 1];
    const char* text = "";
    size_t len = 0;

    explicit OperandText(const Value* v) {
        if (!v) return;
        uint32_t tag = value_tag(v);
        if (tag == TagString || tag == TagLiteral) {
            text = string_chars(v, &len);
        } else if (is_short_tag(tag)) {
            len = tag - TagShort0;
            std::memcpy(buf, v->inl, len);
            buf[len] = '\0';
            text = buf;
        } else {
            int cap = kOperandTextMax;
            value_text(v, buf, &cap);
            len = std::strlen(buf);
            text = buf;
        }
    }
};

// Byte-wise on unsigned bytes; a prefix sorts first.
static int compare_texts(const OperandText& a, const OperandText& b) {
    size_t n = a.len < b.len ? a.len : b.len;
    int c = std::memcmp(a.text, b.text, n);
    if (c) return c;
    return a.len < b.len ? -1 : (a.len > b.len ? 1 : 0);
}

// The full value text of a CONCAT operand (no cut). Only a short string can
// hold a zero byte; `zero` is the position of its first one, if any.
struct FullText {
    static constexpr size_t kNone = ~size_t{0};
    char num[kNumberTextMax];
    const char* text = "";
    size_t len = 0;
    size_t zero = kNone;

    explicit FullText(const Value* v) {
        if (!v) return;
        uint32_t tag = value_tag(v);
        if (is_number_tag(tag)) {
            len = size_t(format_number(v->num, tag == TagInt, num));
            text = num;
        } else if (const char* s = string_chars(v, &len)) {
            text = s;
            if (is_short_tag(tag))
                if (const void* z = std::memchr(s, '\0', len)) zero = size_t(static_cast<const char*>(z) - s);
        } else {
            len = 0;
        }
    }
};

// The length of a long concatenation of a and b: a long text ends at its
// first zero byte.
static size_t long_concat_length(const FullText& a, const FullText& b) {
    if (a.zero != FullText::kNone) return a.zero;
    if (b.zero != FullText::kNone) return a.len + b.zero;
    return a.len + b.len;
}

static Value* concat(Value* a, Value* b) {
    Value* r = new_value();  // before the operand texts are taken: it may collect
    FullText ta(a), tb(b);
    size_t len = ta.len + tb.len;
    if (len > kShortMax) len = long_concat_length(ta, tb);
    if (len <= kShortMax) {
        char bytes[kShortMax];
        std::memcpy(bytes, ta.text, ta.len < len ? ta.len : len);
        if (len > ta.len) std::memcpy(bytes + ta.len, tb.text, len - ta.len);
        set_text_n(r, bytes, len);
        return r;
    }
    // A zero byte in a cuts the text inside a (a is then short, so this is
    // only reached with len >= ta.len).
    char* text = heap_text_new(len);
    std::memcpy(text, ta.text, ta.len);
    std::memcpy(text + ta.len, tb.text, len - ta.len);
    set_heap_text(r, text, len);
    return r;
}

Value* concat_temporary(Value* a, Value* b) {
    if (a && a != b && is_temporary(a) && value_tag(a) == TagString) {
        FullText tb(b);
        heap_text_append(a, tb.text, tb.zero != FullText::kNone ? tb.zero : tb.len);
        return a;
    }
    Value* r = concat(a, b);
    if (value_tag(r) == TagString) r->header |= HdrTemp;
    return r;
}

int assign_temporary(Value* dst, Value* src) {
    if (dst && src && dst != src && is_temporary(src) && value_tag(src) == TagString &&
        !(dst->header & HdrConst) && value_tag(dst) != TagArray) {
        move_heap_text(dst, src);
        return 0;
    }
    return assign(dst, src);
}

Value* string_op(Value* a, Value* b, int op) {
    if (op == SOP_CONCAT) return concat(a, b);
    if (op < SOP_SEQ || op > SOP_MATCH) return new_value();
    OperandText ta(a), tb(b);
    int r = 0;
    switch (op) {
    case SOP_SEQ: r = compare_texts(ta, tb) == 0; break;
    case SOP_SNE: r = compare_texts(ta, tb) != 0; break;
    case SOP_SLT: r = compare_texts(ta, tb) < 0; break;
    case SOP_SLE: r = compare_texts(ta, tb) <= 0; break;
    case SOP_SGE: r = compare_texts(ta, tb) >= 0; break;
    case SOP_SGT: r = compare_texts(ta, tb) > 0; break;
    case SOP_LIKE: r = like(ta.text, tb.text); break;
    case SOP_MATCH: return regex_match(ta.text, tb.text);
    }
    return new_int(r);
}

// ---------------------------------------------------------------------------
// Pattern matches.

int like(const char* s, const char* p) {
    if (!s) s = "";
    if (!p) p = "";
    // Greedy matching with one backtrack point, the last "%": a later "%"
    // subsumes every choice an earlier one could make, so the answer equals
    // that of the full backtracking search in at most |s| x |p| steps.
    const char* star_p = nullptr;
    const char* star_s = nullptr;
    for (;;) {
        if (*p == '%') {
            while (*p == '%') ++p;
            if (!*p) return 1;
            star_p = p;
            star_s = s;
            continue;
        }
        if (*p && *s) {
            // One pattern item: "#x" the literal x, "_" any byte, else itself.
            char want = *p;
            size_t width = 1;
            bool any = false;
            if (want == '#' && p[1]) {
                want = p[1];
                width = 2;
            } else if (want == '_') {
                any = true;
            }
            if (any || *s == want) {
                ++s;
                p += width;
                continue;
            }
        } else if (!*p && !*s) {
            return 1;
        }
        // Mismatch: let the last "%" swallow one more byte.
        if (!star_p || !*star_s) return 0;
        s = ++star_s;
        p = star_p;
    }
}

Value* regex_match(const char* subject, const char* pattern) {
    StickySection section;
    regex_t re;
    if (regcomp(&re, pattern ? pattern : "", REG_EXTENDED) != 0) {
        if (trace_level() >= 3) log_write(kComponent, "compiling regular expression failed");
        return new_value();
    }
    const int kSlots = 30;
    regmatch_t m[kSlots];
    if (regexec(&re, subject ? subject : "", kSlots, m, 0) != 0) {
        regfree(&re);
        if (trace_level() >= 3) log_write(kComponent, "executing pattern failed");
        return new_value();
    }
    regfree(&re);
    int n = 0;
    while (n < kSlots && m[n].rm_so != -1) ++n;
    Value* result = new_value();
    make_array(result, n);
    for (int i = 0; i < n; ++i)
        set_text_n(result->arr->elements()[i], subject + m[i].rm_so, size_t(m[i].rm_eo - m[i].rm_so));
    return result;
}

// ---------------------------------------------------------------------------
// Assignment.

static void log_const_refusal() {
    if (trace_level() >= 3) log_write(kComponent, "attempting to write to const object");
}

// Stores a non-array src into dst (dst != src, dst not const).
static void assign_scalar(Value* dst, Value* src) {
    uint32_t tag = value_tag(src);
    if (value_tag(dst) == TagArray && trace_level() >= 3) log_write(kComponent, "attempting to destroy an array");
    if (tag == TagString || tag == TagLiteral) {
        size_t len = 0;
        const char* text = string_chars(src, &len);
        set_string_n(dst, text, len);
        return;
    }
    release_payload(dst);
    dst->bits = src->bits;
    set_tag(dst, tag);
}

// True when x is a cell somewhere below the array root.
static bool tree_contains(const Value* root, const Value* x) {
    if (value_tag(root) != TagArray) return false;
    WorkStack<const Value*> stack;
    stack.push(root);
    while (!stack.empty()) {
        const ArrayRec* rec = stack.pop()->arr;
        for (int32_t i = 0; i < rec->count; ++i) {
            const Value* e = rec->elements()[i];
            if (e == x) return true;
            if (e && value_tag(e) == TagArray) stack.push(e);
        }
    }
    return false;
}

struct CopyItem {
    Value* dst;
    Value* src;
};

// The element-by-element copy of assignment, with the pending pairs on an
// explicit stack. Runs inside a sticky section so the new element cells
// survive the collections their own allocations trigger.
static void copy_tree(Value* dst, Value* src) {
    WorkStack<CopyItem> stack;
    stack.push({dst, src});
    while (!stack.empty()) {
        CopyItem item = stack.pop();
        Value* d = item.dst;
        Value* s = item.src;
        if (!d || !s || d == s) continue;
        if (d->header & HdrConst) {
            log_const_refusal();
            continue;
        }
        if (value_tag(s) != TagArray) {
            assign_scalar(d, s);
            continue;
        }
        const ArrayRec* sr = s->arr;
        make_array(d, sr->count);
        ArrayRec* dr = d->arr;
        if (dr->index && !dr->indexBorrowed) index_free(dr->index);
        dr->index = sr->index ? index_clone(sr->index) : nullptr;
        dr->indexBorrowed = 0;
        d->header &= ~HdrConst;
        for (int32_t i = sr->count; i-- > 0;) stack.push({dr->elements()[i], sr->elements()[i]});
    }
}

int assign(Value* dst, Value* src) {
    if (!dst || !src) {
        object_assertion();
        return -1;
    }
    if (dst == src) return 0;
    if (dst->header & HdrConst) {
        log_const_refusal();
        return -1;
    }
    if (value_tag(src) != TagArray) {
        assign_scalar(dst, src);
        return 0;
    }
    StickySection section;
    // Both trees stay alive through the collections the copy triggers, also
    // when nothing roots them.
    sticky_keep(dst);
    sticky_keep(src);
    // Copying a source that lies inside the destination (or the reverse) would
    // read cells the copy is overwriting: copy from a snapshot instead.
    if (tree_contains(src, dst) || tree_contains(dst, src)) {
        Value* snapshot = new_value();
        copy_tree(snapshot, src);
        src = snapshot;
    }
    copy_tree(dst, src);
    return 0;
}

Value* copy_value(Value* v) {
    if (!v) {
        object_assertion();
        return nullptr;
    }
    StickySection section;
    sticky_keep(v);
    Value* r = new_value();
    copy_tree(r, v);
    return r;
}

int detach_literals(Value* v) {
    if (!v) {
        object_assertion();
        return -1;
    }
    // Storing long copies may collect: keep the tree alive meanwhile.
    StickySection section;
    sticky_keep(v);
    WorkStack<Value*> stack;
    stack.push(v);
    while (!stack.empty()) {
        Value* c = stack.pop();
        uint32_t tag = value_tag(c);
        if (tag == TagLiteral) {
            uint32_t keep = c->header & HdrConst;
            set_string(c, c->lit ? c->lit : "");
            c->header |= keep;
        } else if (tag == TagArray) {
            ArrayRec* rec = c->arr;
            for (int32_t i = 0; i < rec->count; ++i)
                if (rec->elements()[i]) stack.push(rec->elements()[i]);
        }
    }
    return 0;
}

}  // namespace ox
