// valueops.h - the operators of the instruction set on values, assignment
// with its deep copy, and the value text encoding.
//
// Every operator result is a fresh cell; operands are never modified (only
// assign writes, into its destination). The operator codes are the operand
// bytes of the ARITH, UNARY, COMPARE and STRING_OP instructions and are passed
// through unchanged; unknown codes give the neutral result of each operator.
#pragma once

#include <cstdint>

#include "objmem/value.h"

struct ValueOps;

namespace ox {

// Operator sub-codes (stored in book images: the numbers never change).
enum ArithOp : uint8_t { ARITH_ADD = 1, ARITH_SUB = 2, ARITH_MUL = 3, ARITH_DIV = 4, ARITH_MOD = 5 };
enum UnaryOp : uint8_t { UNARY_NOT = 6 };
enum CompareOp : uint8_t {
    CMP_EQ = 1, CMP_LT = 2, CMP_GT = 3, CMP_LE = 4, CMP_GE = 5,
    CMP_AND = 7, CMP_OR = 8, CMP_NE = 9,
};
enum StringOpCode : uint8_t {
    SOP_CONCAT = 1, SOP_SEQ = 2, SOP_SNE = 3, SOP_SLT = 4, SOP_SLE = 5,
    SOP_SGE = 6, SOP_SGT = 7, SOP_LIKE = 8, SOP_MATCH = 9,
};

// Longest text of a non-string operand of the text comparisons, LIKE and MATCH.
inline constexpr int kOperandTextMax = 64;

// a op b on numbers; a null operand is int 0. The result is a double when
// either operand reads as a double, else an int truncated toward zero. Null
// when an operand is an array. DIV and MOD by 0 give 0 and log "floating zero
// divide occured" (level 2).
Value* arith(Value* a, Value* b, int op);
// NOT: int 1 when a's number is 0 (null counts as 0, an array as 1), else 0.
Value* unary(Value* a, int op);
// Numeric comparison or logical connective, int 1 or 0 (arrays count as 1);
// null when an operand is null.
Value* compare(Value* a, Value* b, int op);

// The truth of a comparison of two operands already read as numbers; the
// instruction loop decides conditional jumps with it without making a cell.
inline bool compare_numbers(double x, double y, int op) {
    switch (op) {
    case CMP_EQ: return x == y;
    case CMP_LT: return x < y;
    case CMP_GT: return x > y;
    case CMP_LE: return x <= y;
    case CMP_GE: return x >= y;
    case CMP_AND: return x != 0 && y != 0;
    case CMP_OR: return x != 0 || y != 0;
    case CMP_NE: return x != y;
    default: return false;
    }
}
// CONCAT, the byte-wise text comparisons, LIKE and MATCH; a fresh nil for an
// unknown code.
Value* string_op(Value* a, Value* b, int op);

// The whole subject matches the whole pattern: "%" any run, "_" one byte,
// "#" makes the next pattern byte literal (a final "#" is a literal "#").
// Runs in time proportional to subject x pattern at worst.
int like(const char* subject, const char* pattern);
// POSIX extended regular expression: an array of the whole match and the
// sub-matches up to the first that took no part; nil (and a log line) when
// the pattern does not compile or does not match.
Value* regex_match(const char* subject, const char* pattern);

// Deep copy of src into dst (0), never sharing a payload: texts are
// duplicated (literals become owned), arrays copied element by element with
// their key index. Refused with -1: a null operand, a const dst ("attempting
// to write to const object"). A source inside the destination (or the
// reverse) is copied from a snapshot.
int assign(Value* dst, Value* src);

// The instruction loop's forms of concatenation, arithmetic and assignment for values
// that may be temporaries (see value.h): concat_temporary appends to a
// temporary left operand in place and marks a new long result temporary;
// assign_temporary takes a temporary source's characters over. Both behave
// exactly like string_op(.., SOP_CONCAT) and assign otherwise.
Value* concat_temporary(Value* a, Value* b);
// Likewise for arithmetic: the result (marked temporary) goes into a
// temporary number operand when there is one, else into a new cell.
// int_temporary stores an integer result the caller computed.
Value* arith_temporary(Value* a, Value* b, int op);

// The operand an arithmetic result may be stored in: a temporary number
// cell (it owns no memory), the right operand first; null when neither is.
inline bool is_temporary_number(const Value* v) {
    constexpr uint32_t kMask = HdrTemp | HdrTypeMask;
    return v && ((v->header & kMask) == (HdrTemp | (TagInt << 3)) || (v->header & kMask) == (HdrTemp | (TagDouble << 3)));
}
inline Value* temporary_number_operand(Value* a, Value* b) {
    if (is_temporary_number(b)) return b;
    if (is_temporary_number(a)) return a;
    return nullptr;
}

inline Value* int_temporary(Value* a, Value* b, int n) {
    Value* v = temporary_number_operand(a, b);
    if (!v) v = new_value();
    v->num = double(n);  // int 0 converts to +0
    v->header = (v->header & 7u) | (TagInt << 3) | HdrTemp;
    return v;
}
int assign_temporary(Value* dst, Value* src);
// A new cell holding a deep copy of v (null for null).
Value* copy_value(Value* v);
// Every literal in v (through arrays) becomes an owned copy of its text;
// const flags stay.
int detach_literals(Value* v);

// The value text encoding of transferred values (0x03 open, 0x04 close, 0x05
// key, 0x06 scalar). serialize gives a heap text (the empty text when nothing
// is written), freed with free_serialized; deserialize gives a new value or
// null and never reads past the text's terminator. `ops` is the value table
// of the host interface's signature; the object memory's own operations are
// used.
char* serialize(Value* v, const ValueOps* ops = nullptr);
void free_serialized(char* text);
Value* deserialize(const char* text, const ValueOps* ops = nullptr);

}  // namespace ox
