// The instruction set's table, and the one decoder and encoder.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "books/bytes.h"
#include "books/instr.h"
#include "books/opcodes.h"

namespace {

using ox::Instr;
using ox::Op;

TEST(OpcodeTable, LengthsAndIllegalCodes) {
    // The six sets plus code 3 (9 bytes) cover each of the 38 legal codes 0 to 40 exactly once;
    // the -1 fallback fails the check for any legal code that is left out.
    const std::set<int> one = {0, 1, 8, 9, 10, 11, 12, 22, 28, 29, 31, 38, 39, 40};
    const std::set<int> two = {6, 14, 15, 16, 17, 32, 33};
    const std::set<int> three = {4, 5, 7, 23, 26, 27, 34, 37};
    const std::set<int> four = {21, 30};
    const std::set<int> five = {2, 18, 19, 20, 24, 25};
    const std::set<int> illegal = {13, 35, 36};
    for (int code = 0; code < 256; ++code) {
        // Codes above 40 and the three gaps 13, 35 and 36 must be illegal.
        if (code > 40 || illegal.count(code)) {
            EXPECT_FALSE(ox::op_is_legal(uint32_t(code))) << code;
            continue;
        }
        ASSERT_TRUE(ox::op_is_legal(uint32_t(code))) << code;
        int want = one.count(code) ? 1 : two.count(code) ? 2 : three.count(code) ? 3 : four.count(code) ? 4
                 : five.count(code) ? 5 : code == 3 ? 9 : -1;
        EXPECT_EQ(ox::OpLength[code], want) << ox::OpName[code];
    }
    EXPECT_STREQ(ox::OpName[int(Op::PUSH_GLOBAL)], "PUSH_GLOBAL");
    EXPECT_EQ(int(Op::NOP_HOOK), 40);
}

TEST(OpcodeTable, OperatorNames) {
    using F = ox::OperandFormat;
    EXPECT_STREQ(ox::operator_name(F::Arith, ox::ARITH_MOD), "MOD");
    // 0 and 6 fall outside the Arith names, and a name valid for one format is not assumed for
    // another; 6 is NOT for Unary but null for Compare.
    EXPECT_EQ(ox::operator_name(F::Arith, 0), nullptr);
    EXPECT_EQ(ox::operator_name(F::Arith, 6), nullptr);
    EXPECT_STREQ(ox::operator_name(F::Unary, 6), "NOT");
    EXPECT_EQ(ox::operator_name(F::Unary, 1), nullptr);
    EXPECT_EQ(ox::operator_name(F::Compare, 6), nullptr);
    EXPECT_STREQ(ox::operator_name(F::Compare, ox::CMP_NE), "NE");
    EXPECT_STREQ(ox::operator_name(F::StringOp, ox::SOP_MATCH), "MATCH");
    EXPECT_EQ(ox::operator_name(F::StringOp, 10), nullptr);
}

// Encodes into a stack buffer of the largest instruction length; a refused encoding returns 0 and
// so yields an empty string.
std::string bytes_of(Op op, int32_t a = 0, int32_t b = 0, int32_t c = 0) {
    uint8_t buf[ox::MaxInstructionLength];
    uint32_t n = ox::encode_op(buf, op, a, b, c);
    return std::string(reinterpret_cast<char*>(buf), n);
}

TEST(Encoding, OperandsAreBigEndianAndTheDoubleLittleEndian) {
    // PUSH_INT's operand is four big-endian bytes, so -2 appears as its two's complement, ending
    // in fe.
    EXPECT_EQ(bytes_of(Op::PUSH_INT, 1), std::string("\x02\x00\x00\x00\x01", 5));
    EXPECT_EQ(bytes_of(Op::PUSH_INT, -2), std::string("\x02\xff\xff\xff\xfe", 5));
    uint8_t buf[ox::MaxInstructionLength];
    ASSERT_EQ(ox::encode_push_double(buf, 1.5), 9u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 9), std::string("\x03\x00\x00\x00\x00\x00\x00\xf8\x3f", 9));
    // CALL's two operands take 2 bytes and 1 byte, CALL_PRIM's take 1, 2 and 1, and FORGET_LOCALS
    // takes a single 2-byte operand.
    EXPECT_EQ(bytes_of(Op::CALL, 0x1234, 2), std::string("\x15\x12\x34\x02", 4));
    EXPECT_EQ(bytes_of(Op::CALL_PRIM, 1, 0x0203, 4), std::string("\x19\x01\x02\x03\x04", 5));
    EXPECT_EQ(bytes_of(Op::FORGET_LOCALS, 0xffff), std::string("\x1b\xff\xff", 3));
    EXPECT_EQ(bytes_of(Op::RETURN), std::string("\x16", 1));
}

TEST(Encoding, OperandsThatDoNotFitAreRefused) {
    // Only buf[0] is preset, to 0xAA, so the check shows that encode_op decides to refuse before
    // it writes the opcode byte.
    uint8_t buf[ox::MaxInstructionLength] = {0xAA};
    struct Case {
        Op op;
        int32_t a, b, c;
    };
    // Each case overflows one field (65536 for 16 bits, 256 for 8 bits), is negative, or uses an
    // illegal opcode, including 41, one past the table.
    const Case cases[] = {
        {Op::PUSH_NAME, 65536, 0, 0},  {Op::PUSH_STRING, -1, 0, 0}, {Op::PUSH_ARG, 256, 0, 0},
        {Op::CALL, 70000, 1, 0},       {Op::CALL, 1, 256, 0},       {Op::CALL_PRIM, 256, 0, 0},
        {Op::CALL_PRIM, 0, 65536, 0},  {Op::CALL_PRIM, 0, 0, -1},   {Op::BURY, 300, 0, 0},
        {Op(13), 0, 0, 0},             {Op(36), 0, 0, 0},           {Op(41), 0, 0, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ox::encode_op(buf, c.op, c.a, c.b, c.c), 0u) << int(c.op) << " " << c.a;
        EXPECT_EQ(buf[0], 0xAA) << "nothing written";
    }
}

TEST(Decoding, EveryInstructionDecodesBackToItsOperands) {
    for (int code = 0; code <= 40; ++code) {
        if (!ox::op_is_legal(uint32_t(code))) continue;
        Instr in;
        in.op = Op(code);
        // 200 fits an 8-bit field and every wider one, so no legal opcode refuses these operands.
        in.a = 200;  // fits every field
        in.b = 100;
        in.c = 7;
        in.d = -0.125;
        uint8_t buf[ox::MaxInstructionLength];
        uint32_t n = ox::encode_instruction(buf, in);
        ASSERT_EQ(n, ox::OpLength[code]) << ox::OpName[code];
        Instr out;
        ASSERT_TRUE(ox::decode_instruction(buf, n, 0, &out));
        EXPECT_EQ(out.op, in.op);
        EXPECT_EQ(out.length, n);
        uint8_t again[ox::MaxInstructionLength];
        // Re-encoding the decoded instruction is compared instead of its fields, because operands
        // an opcode does not use need not survive decoding.
        ASSERT_EQ(ox::encode_instruction(again, out), n);
        EXPECT_EQ(std::memcmp(buf, again, n), 0) << ox::OpName[code];
    }
}

TEST(Decoding, JumpTargetsCountFromTheOpcodeByte) {
    // JUMP over a 5-byte instruction: offset 10; JUMP 0 loops on itself;
    // a backward jump has a negative offset.
    std::string code = bytes_of(Op::JUMP, 10) + bytes_of(Op::PUSH_INT, 9) + bytes_of(Op::JUMP, 0) + bytes_of(Op::JUMP, -15);
    const auto* p = reinterpret_cast<const uint8_t*>(code.data());
    Instr in;
    ASSERT_TRUE(ox::decode_instruction(p, uint32_t(code.size()), 0, &in));
    // The target is the opcode's position plus the operand: 0+10 lands on the second JUMP, 10+0
    // stays at 10, and 15+(-15) returns to 0.
    EXPECT_EQ(ox::jump_target(0, in.a), 10);
    ASSERT_TRUE(ox::decode_instruction(p, uint32_t(code.size()), 10, &in));
    EXPECT_EQ(ox::jump_target(10, in.a), 10);
    ASSERT_TRUE(ox::decode_instruction(p, uint32_t(code.size()), 15, &in));
    EXPECT_EQ(ox::jump_target(15, in.a), 0);
}

TEST(Decoding, TruncatedAndIllegalInstructions) {
    const uint8_t code[] = {0x02, 0x00, 0x00, 13, 0xff};
    Instr in;
    // A length of 3 cuts off the 5-byte PUSH_INT, and an offset equal to the length is past the
    // end; both return false.
    EXPECT_FALSE(ox::decode_instruction(code, 3, 0, &in));  // PUSH_INT cut short
    EXPECT_FALSE(ox::decode_instruction(code, 5, 5, &in));  // past the end
    // An illegal byte still decodes, as a 1-byte instruction with the Illegal format and its raw
    // op value kept, so callers can report it rather than stop.
    ASSERT_TRUE(ox::decode_instruction(code, 5, 3, &in));
    EXPECT_EQ(in.format, ox::OperandFormat::Illegal);
    EXPECT_EQ(in.length, 1);
    ASSERT_TRUE(ox::decode_instruction(code, 5, 4, &in));
    EXPECT_EQ(in.format, ox::OperandFormat::Illegal);
    EXPECT_EQ(uint8_t(in.op), 0xff);
}

}  // namespace
