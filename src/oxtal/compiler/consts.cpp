// consts.cpp - compile-time folding of constant expressions, and the global
// and constant declarations that store them in the book.
#include "compiler/consts.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "compiler/codegen.h"
#include "objmem/alloc.h"
#include "vm/globals.h"

namespace ox {

namespace {

// Parser values carry InitNode pointers inside int64 words, and these two casts convert between
// the forms; a zero word is a null node, meaning no value.
InitNode* node_of(int64_t word) { return reinterpret_cast<InitNode*>(word); }
int64_t word_of(InitNode* node) { return reinterpret_cast<int64_t>(node); }

// Example: 3000000000 is above INT32_MAX, so it becomes a double node holding 3e9 instead of
// wrapping to a negative integer.
InitNode* int_node(int64_t v) {
    if (v < INT32_MIN || v > INT32_MAX) {
        // Out of the integer range: keep the value rather than wrap it.
        InitNode* n = init_node_new(INIT_DOUBLE);
        n->d = double(v);
        return n;
    }
    InitNode* n = init_node_new(INIT_INT);
    n->i = int32_t(v);
    return n;
}

InitNode* double_node(double d) {
    InitNode* n = init_node_new(INIT_DOUBLE);
    n->d = d;
    return n;
}

InitNode* nil_if_null(InitNode* n) { return n ? n : init_node_new(INIT_NIL); }

// Deep copy: a text node gets its own duplicated string, any other node copies its value word, and
// element children are copied recursively in order by advancing a tail pointer. Only the
// InitTypeMask bits of the type survive, so flag bits such as the constant mark are dropped. The
// node's own next sibling is never read.
InitNode* copy_node(const InitNode* n) {
    if (!n) return nullptr;
    InitNode* c = init_node_new(n->type & InitTypeMask);
    if (init_kind(n) == INIT_TEXT)
        c->text = xstrdup(n->text ? n->text : "");
    else
        c->d = n->d;  // copies whichever member the node uses
    InitNode** tail = &c->element;
    for (const InitNode* child = n->element; child; child = child->next) {
        *tail = copy_node(child);
        tail = &(*tail)->next;
    }
    return c;
}

// One operand of a fold, seen both as text and as number.
struct Operand {
    std::string text;
    int64_t integer = 0;
    double real = 0.0;
    bool is_double = false;
    bool is_text = false;
};

int64_t clamp32(long long v) { return v < INT32_MIN ? INT32_MIN : v > INT32_MAX ? INT32_MAX : v; }

// Fills every view of a node. Nil reads as text "0" with both numbers zero. A double prints with
// %f, and its integer view is truncated after being limited to plus or minus 4e18 and then to the
// 32-bit range; a non-finite double gives 0. Text parses its leading decimal integer and real, so
// "2.5" gives 2 and 2.5.
bool read_operand(CodeGen& g, const InitNode* n, Operand* out) {
    char buf[64];
    switch (init_kind(n)) {
    case INIT_NIL: out->text.assign(1, '0'); return true;
    case INIT_INT:
        out->integer = n->i;
        out->real = n->i;
        out->text = std::to_string(n->i);
        return true;
    case INIT_DOUBLE:
        std::snprintf(buf, sizeof buf, "%f", n->d);
        out->text = buf;
        out->real = n->d;
        out->integer = std::isfinite(n->d) ? clamp32((long long)std::trunc(std::fmax(std::fmin(n->d, 4e18), -4e18))) : 0;
        out->is_double = true;
        return true;
    case INIT_STRING:
    case INIT_TEXT: {
        const char* t = init_kind(n) == INIT_TEXT ? n->text : string_text(g.book, n->str);
        out->text = t ? t : "";
        out->integer = clamp32(std::strtoll(out->text.c_str(), nullptr, 10));
        out->real = std::strtod(out->text.c_str(), nullptr);
        out->is_text = true;
        return true;
    }
    default: return false;  // arrays do not fold
    }
}

// An operand counts as real when it is a double, or is text whose real reading differs from its
// integer reading by more than the tolerance: "2.5" is real, "7" is not.
bool is_real(const Operand& o, double tolerance) {
    if (o.is_double) return true;
    return o.is_text && std::fabs(o.real - double(o.integer)) > tolerance;
}

}  // namespace

InitNode* const_literal(CodeGen& g, const LiteralValue& lit) {
    switch (lit.kind) {
    case LiteralKind::Integer: return int_node(lit.integer);
    case LiteralKind::Real: return double_node(lit.real);
    case LiteralKind::String: {
        InitNode* n = init_node_new(INIT_STRING);
        n->str = string_add(g.book, lit.text ? lit.text : "");
        xfree(lit.text);
        return n;
    }
    }
    return nullptr;
}

InitNode* const_name(CodeGen& g, int32_t name) {
    int32_t global = global_find(g.book, uint32_t(name));
    if (global < 0) {
        g.errorf("unknown constant name \"%s\" is used", g.name_of(name));
        return nullptr;
    }
    InitNode* value = init_find(g.book, global);
    if (!value || !(value->type & InitConstBit)) {
        g.errorf("variable or function name \"%s\" is used in constant expression", g.name_of(name));
        return nullptr;
    }
    return copy_node(value);  // the copy is a plain value: no constant mark
}

int64_t const_fold(CodeGen& g, char op, int64_t lw, int64_t rw) {
    InitNode* l = node_of(lw);
    InitNode* r = node_of(rw);
    Operand a, b;
    // Both operand nodes are consumed whatever the outcome; they are freed before the result is
    // built. A null operand or an array makes the fold return 0, which means no value.
    bool ok = l && r && read_operand(g, l, &a) && read_operand(g, r, &b);
    init_node_free(l);
    init_node_free(r);
    if (!ok) return 0;
    // Concatenation joins the text views, so 1 & 2.5 gives "12.500000", because a double prints
    // with %f.
    if (op == '&') {
        InitNode* n = init_node_new(INIT_TEXT);
        n->text = xstrdup((a.text + b.text).c_str());
        return word_of(n);
    }
    // Modulo always uses the integer views; a zero divisor gives 0 instead of trapping.
    if (op == '%') return word_of(int_node(b.integer == 0 ? 0 : a.integer % b.integer));
    // If either side reads as real, the fold runs in doubles: 7 / 2.0 gives 3.5, while 7 / 2 takes
    // the integer path below and gives 3. Division by zero gives 0.0.
    if (is_real(a, 4.44e-16) || is_real(b, 2.22e-16)) {
        double x = a.real, y = b.real, v = 0.0;
        switch (op) {
        case '+': v = x + y; break;
        case '-': v = x - y; break;
        case '*': v = x * y; break;
        case '/': v = y == 0.0 ? 0.0 : x / y; break;
        }
        return word_of(double_node(v));
    }
    // The integer views are clamped to 32 bits but multiplied in 64, so 70000 * 70000 does not
    // overflow here; int_node then stores the result as a double.
    int64_t x = a.integer, y = b.integer, v = 0;
    switch (op) {
    case '+': v = x + y; break;
    case '-': v = x - y; break;
    case '*': v = x * y; break;
    case '/': v = y == 0 ? 0 : x / y; break;
    }
    return word_of(int_node(v));
}

int64_t const_negate(int64_t word) {
    InitNode* n = node_of(word);
    if (!n) return 0;
    if (init_kind(n) == INIT_INT) {
        // The negation of INT32_MIN does not fit in int32, so the node is retyped to a double
        // holding 2147483648. Nodes of other kinds, such as text or lists, come back unchanged.
        if (n->i == INT32_MIN) {
            n->type = (n->type & ~InitTypeMask) | INIT_DOUBLE;
            n->d = -double(INT32_MIN);
        } else {
            n->i = -n->i;
        }
    } else if (init_kind(n) == INIT_DOUBLE) {
        n->d = -n->d;
    }
    return word;
}

// Prepends an element to a list chain; a missing element becomes nil, so every later element keeps
// its position.
int64_t const_list_item(int64_t head, int64_t rest) {
    InitNode* n = nil_if_null(node_of(head));
    n->next = node_of(rest);
    return word_of(n);
}

// Unlike const_list_item, a null head is dropped and the rest is returned as it is.
int64_t const_chain(int64_t head, int64_t rest) {
    InitNode* n = node_of(head);
    if (!n) return rest;
    n->next = node_of(rest);
    return head;
}

void const_chain_free(int64_t chain) {
    for (InitNode* n = node_of(chain); n;) {
        InitNode* next = n->next;
        // Each node is unlinked before it is freed, so that only this loop walks the chain.
        n->next = nullptr;
        init_node_free(n);
        n = next;
    }
}

// Wraps the chain as the elements of a list node and records how many there are; an empty chain
// gives a list with count 0.
int64_t const_list_close(int64_t chain) {
    InitNode* list = init_node_new(INIT_LIST);
    list->element = node_of(chain);
    int32_t count = 0;
    for (InitNode* c = list->element; c; c = c->next) ++count;
    list->count = count;
    return word_of(list);
}

// A keyed pair holds its key as the element, with the value chained as the key's next; a missing
// key or value becomes nil.
int64_t const_pair(int64_t key, int64_t value) {
    InitNode* pair = init_node_new(INIT_KEYED);
    InitNode* k = nil_if_null(node_of(key));
    k->next = nil_if_null(node_of(value));
    pair->element = k;
    return word_of(pair);
}

int64_t const_fill_array(CodeGen& g, int64_t count, int64_t value, bool has_value) {
    InitNode* n = node_of(count);
    InitNode* v = node_of(value);
    bool counted = n && init_kind(n) == INIT_INT;
    if (!counted) g.error("integer constant should be specified as elements number");
    if (has_value && !v) g.error("constant expression should be specified as element value");
    // On either error both nodes are freed and 0 is returned, so the parser receives no value.
    if (!counted || (has_value && !v)) {
        init_node_free(n);
        init_node_free(v);
        return 0;
    }
    InitNode* fill = init_node_new(INIT_FILL);
    // A negative count becomes 0, so {-3 : 1} yields an empty fill.
    fill->count = n->i < 0 ? 0 : n->i;
    fill->element = nil_if_null(v);
    // Only the count node is freed here; the value node now belongs to the fill node.
    init_node_free(n);
    return word_of(fill);
}

InitNode* const_sized(InitNode* count, int32_t fallback, InitNode* element) {
    InitNode* fill = init_node_new(INIT_FILL);
    // A count that did not fold to an integer uses the fallback; a negative result, from either
    // source, is clamped to 0.
    int32_t n = count && init_kind(count) == INIT_INT ? count->i : fallback;
    fill->count = n < 0 ? 0 : n;
    fill->element = nil_if_null(element);
    init_node_free(count);
    return fill;
}

void define_constant(CodeGen& g, int32_t name, InitNode* value) {
    // The export mark adds GlobalSysvarBit to the name index in the word passed to global_add.
    uint32_t word = uint32_t(name) | (g.export_mark ? GlobalSysvarBit : 0);
    int32_t global = global_add(g.book, word);
    // A negative result from global_add means the name is already declared: the value is freed and
    // only a warning is issued.
    if (global < 0) {
        g.warning("WARNING: variable name is alredy used");
        init_node_free(value);
        return;
    }
    // A constant whose value failed to fold is still declared, just without an initialiser.
    if (!value) return;
    // The constant bit is what lets const_name accept this global later; globals declared through
    // declare_global lack it and are rejected in constant expressions.
    value->type |= InitConstBit;
    init_add(g.book, global, value);
}

void declare_global(CodeGen& g, int32_t name, InitNode* value, bool with_value) {
    uint32_t word = uint32_t(name) | (g.export_mark ? GlobalSysvarBit : 0);
    int32_t global = global_add(g.book, word);
    if (global < 0) {
        // Only forms with a value warn on redeclaration; a repeated plain name is ignored without
        // a message.
        if (with_value) g.warning("WARNING: variable alredy defined\n");
        init_node_free(value);
        return;
    }
    if (value) init_add(g.book, global, value);
}

}  // namespace ox
