// opcodes.h - the instruction set: opcode numbers, instruction lengths,
// operand formats and the operator sub-codes of ARITH, UNARY, COMPARE and
// STRING_OP. Everything here is generated from opcodes.def.
#pragma once

#include <cstdint>

#include "objmem/valueops.h"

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

// Operator sub-codes (ArithOp, UnaryOp, CompareOp, StringOpCode) are those of
// the value operations in objmem/valueops.h: one definition for both.

// Name of an operator sub-code of one of the four operator formats ("ADD",
// "NOT", "EQ", "CONCAT" ...), or null for a code the instruction does not
// define.
const char* operator_name(OperandFormat family, uint32_t code);

}  // namespace ox
