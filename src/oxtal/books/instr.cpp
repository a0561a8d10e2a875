// instr.cpp - instruction decoding and encoding, and operator names.
#include "books/instr.h"

#include "books/bytes.h"

namespace ox {

// Maps an operator code to its mnemonic within its family. Codes past a table's end, and empty
// slots, give null, and the listing then prints the raw number. For example, Compare code 9 gives
// "NE" and code 6 gives null.
const char* operator_name(OperandFormat family, uint32_t code) {
    static const char* const arith[] = {nullptr, "ADD", "SUB", "MUL", "DIV", "MOD"};
    static const char* const compare[] = {nullptr, "EQ", "LT", "GT", "LE", "GE", nullptr, "AND", "OR", "NE"};
    static const char* const strop[] = {nullptr, "CONCAT", "SEQ", "SNE", "SLT", "SLE",
                                        "SGE",   "SGT",    "LIKE", "MATCH"};
    switch (family) {
    case OperandFormat::Arith: return code < 6 ? arith[code] : nullptr;
    case OperandFormat::Unary: return code == UNARY_NOT ? "NOT" : nullptr;
    case OperandFormat::Compare: return code < 10 ? compare[code] : nullptr;
    case OperandFormat::StringOp: return code < 10 ? strop[code] : nullptr;
    default: return nullptr;
    }
}

// The opcode tables give the format and the total length. Operands start at the byte after the
// opcode.
bool decode_instruction(const uint8_t* code, uint32_t length, uint32_t pos, Instr* out) {
    if (pos >= length) return false;
    uint32_t byte = code[pos];
    Instr in;
    in.op = Op(byte);
    // An unknown byte still decodes, as a one-byte Illegal instruction, so a scan can step past
    // it.
    if (!op_is_legal(byte)) {
        in.format = OperandFormat::Illegal;
        in.length = 1;
        *out = in;
        return true;
    }
    in.format = OpFormat[byte];
    in.length = OpLength[byte];
    // pos < length was checked above, so length - pos cannot wrap. A 5-byte instruction at pos 8
    // of 10 gives 5 > 2 and fails.
    if (in.length > length - pos) return false;
    const uint8_t* p = code + pos + 1;
    switch (in.format) {
    case OperandFormat::None:
    case OperandFormat::Illegal: break;
    case OperandFormat::Int32:
    case OperandFormat::Jump:
    case OperandFormat::Count32: in.a = get_i32(p); break;
    case OperandFormat::Double: in.d = get_f64le(p); break;
    case OperandFormat::String:
    case OperandFormat::Slot:
    case OperandFormat::Name:
    case OperandFormat::Enter:
    // 16-bit operands are unsigned, so a holds 0..65535.
    case OperandFormat::Count16: in.a = int32_t(get_u16(p)); break;
    case OperandFormat::Arg:
    case OperandFormat::Arith:
    case OperandFormat::Unary:
    case OperandFormat::Compare:
    case OperandFormat::StringOp:
    case OperandFormat::Count8: in.a = int32_t(get_u8(p)); break;
    // The 16-bit name index is at p and the argument count byte at p + 2.
    case OperandFormat::Call:
        in.a = int32_t(get_u16(p));
        in.b = int32_t(get_u8(p + 2));
        break;
    // Four operand bytes: library byte, 16-bit function number, argument count byte.
    case OperandFormat::Prim:
        in.a = int32_t(get_u8(p));
        in.b = int32_t(get_u16(p + 1));
        in.c = int32_t(get_u8(p + 3));
        break;
    }
    *out = in;
    return true;
}

static bool fits_u8(int32_t v) { return v >= 0 && v <= 0xff; }
static bool fits_u16(int32_t v) { return v >= 0 && v <= 0xffff; }

// In every format, the range checks run before any operand byte is stored, and the opcode byte is
// written last. A 0 return therefore leaves out unchanged.
uint32_t encode_instruction(uint8_t* out, const Instr& in) {
    uint32_t byte = uint32_t(in.op);
    if (!op_is_legal(byte)) return 0;
    uint8_t* p = out + 1;
    switch (OpFormat[byte]) {
    case OperandFormat::None:
    case OperandFormat::Illegal: break;
    case OperandFormat::Int32:
    case OperandFormat::Jump:
    // Any int32 value fits these formats, so they need no check.
    case OperandFormat::Count32: put_i32(p, in.a); break;
    case OperandFormat::Double: put_f64le(p, in.d); break;
    case OperandFormat::String:
    case OperandFormat::Slot:
    case OperandFormat::Name:
    case OperandFormat::Enter:
    case OperandFormat::Count16:
        if (!fits_u16(in.a)) return 0;
        put_u16(p, uint32_t(in.a));
        break;
    case OperandFormat::Arg:
    case OperandFormat::Arith:
    case OperandFormat::Unary:
    case OperandFormat::Compare:
    case OperandFormat::StringOp:
    case OperandFormat::Count8:
        if (!fits_u8(in.a)) return 0;
        put_u8(p, uint32_t(in.a));
        break;
    case OperandFormat::Call:
        if (!fits_u16(in.a) || !fits_u8(in.b)) return 0;
        put_u16(p, uint32_t(in.a));
        put_u8(p + 2, uint32_t(in.b));
        break;
    case OperandFormat::Prim:
        if (!fits_u8(in.a) || !fits_u16(in.b) || !fits_u8(in.c)) return 0;
        put_u8(p, uint32_t(in.a));
        put_u16(p + 1, uint32_t(in.b));
        put_u8(p + 3, uint32_t(in.c));
        break;
    }
    out[0] = uint8_t(byte);
    return OpLength[byte];
}

// Operands that the opcode's format does not use are ignored.
uint32_t encode_op(uint8_t* out, Op op, int32_t a, int32_t b, int32_t c) {
    Instr in;
    in.op = op;
    in.a = a;
    in.b = b;
    in.c = c;
    return encode_instruction(out, in);
}

// The double operand travels in d, which encode_instruction stores for the Double format.
uint32_t encode_push_double(uint8_t* out, double d) {
    Instr in;
    in.op = Op::PUSH_DOUBLE;
    in.d = d;
    return encode_instruction(out, in);
}

}  // namespace ox
