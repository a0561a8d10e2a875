// opcodes.h - the instruction set: opcode numbers, instruction lengths,
// operand formats and the operator sub-codes of ARITH, UNARY, COMPARE and
// STRING_OP. Everything here is generated from opcodes.def.
#pragma once

#include <cstdint>

namespace ox {

enum class Op : uint8_t {
#define OX_OPCODE(name, code, length, format) name = code,
#include "books/opcodes.def"
#undef OX_OPCODE
};

// Number of opcode rows (codes 0 .. OpCount-1); every byte at or above it is
// an illegal instruction, as are the ILLEGAL_<n> rows.
inline constexpr int OpCount = 0
#define OX_OPCODE(name, code, length, format) +1
#include "books/opcodes.def"
#undef OX_OPCODE
    ;
static_assert(OpCount == 41, "opcodes 0..40");

enum class OperandFormat : uint8_t {
    None, Int32, Double, String, Slot, Arg, Name, Arith, Unary, Compare, StringOp,
    Jump, Call, Enter, Count32, Prim, Count16, Count8, Illegal,
};

// The longest instruction (PUSH_DOUBLE) in bytes.
inline constexpr int MaxInstructionLength = 9;

inline constexpr uint8_t OpLength[OpCount] = {
#define OX_OPCODE(name, code, length, format) length,
#include "books/opcodes.def"
#undef OX_OPCODE
};

inline constexpr OperandFormat OpFormat[OpCount] = {
#define OX_OPCODE(name, code, length, format) OperandFormat::format,
#include "books/opcodes.def"
#undef OX_OPCODE
};

inline constexpr const char* OpName[OpCount] = {
#define OX_OPCODE(name, code, length, format) #name,
#include "books/opcodes.def"
#undef OX_OPCODE
};

// True for the bytes that name an instruction (not 13, 35, 36, > 40).
inline constexpr bool op_is_legal(uint32_t byte) {
    return byte < uint32_t(OpCount) && OpFormat[byte] != OperandFormat::Illegal;
}

// Operator sub-codes.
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

// Name of an operator sub-code of one of the four operator formats ("ADD",
// "NOT", "EQ", "CONCAT" ...), or null for a code the instruction does not
// define.
const char* operator_name(OperandFormat family, uint32_t code);

}  // namespace ox
