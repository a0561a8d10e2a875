// instr.h - the one decoder and encoder of instructions.
//
// The code generator encodes through encode_instruction (or its short forms);
// the image reader verifies code, the listing tool and the debugger decode
// through decode_instruction. The interpreter loop reads operands inline with
// the helpers of bytes.h for speed, but relies on the lengths and formats
// given here (and on code_verify having accepted every loaded book).
#pragma once

#include <cstdint>

#include "books/opcodes.h"

namespace ox {

// A decoded instruction. Operand fields by format:
//   Int32 a=value; Double d; String/Slot/Arg/Name/Enter/Count* a=the operand;
//   Arith/Unary/Compare/StringOp a=operator; Jump a=offset;
//   Call a=name index, b=argc; Prim a=library index, b=function number, c=argc.
struct Instr {
    Op op = Op::NOP;
    uint8_t length = 1;
    OperandFormat format = OperandFormat::None;
    int32_t a = 0;
    int32_t b = 0;
    int32_t c = 0;
    double d = 0.0;
};

// Decodes the instruction at code[pos]. Returns false when pos is not inside
// the code or the instruction's operands run past `length`. A byte that names
// no instruction decodes as a one-byte instruction of format Illegal (its op
// holds the byte).
bool decode_instruction(const uint8_t* code, uint32_t length, uint32_t pos, Instr* out);

// Writes the instruction (op, format taken from the opcode table) to out,
// which must have room for MaxInstructionLength bytes. Returns the number of
// bytes written, or 0 when the opcode is illegal or an operand does not fit
// its field (a u16 index above 65535, a u8 above 255, a negative index): the
// caller reports the overflow instead of storing a wrapped operand.
uint32_t encode_instruction(uint8_t* out, const Instr& in);

// Short forms of encode_instruction.
uint32_t encode_op(uint8_t* out, Op op, int32_t a = 0, int32_t b = 0, int32_t c = 0);
uint32_t encode_push_double(uint8_t* out, double d);

// Target of a jump at `pos` with `offset` (offsets count from the jump's own
// opcode byte).
inline int64_t jump_target(uint32_t pos, int32_t offset) { return int64_t(pos) + offset; }

}  // namespace ox
