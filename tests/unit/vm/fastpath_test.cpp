// fastpath_test.cpp - the loop's own handling of integer arithmetic and of a
// comparison that decides the conditional jump after it: whatever the loop
// answers itself must be what the general operators answer.
#include <cmath>
#include <limits>

#include "vm/vm_harness.h"

namespace oxtest {
namespace {

class FastPathTest : public VmTest {};

// A number cell that lives on the C stack: the operators only read it.
struct Number {
    Value cell{};
    Number(uint32_t tag, double n) {
        set_tag(&cell, tag);
        cell.num = n;
    }
};

void push_number(Assembler& a, uint32_t tag, double n) {
    if (tag == TagInt)
        a.push_int(int32_t(n));
    else
        a.push_double(n);
}

// Enough bytes after the last instruction that every instruction before
// them runs on the loop's fast path.
void pad(Assembler& a) {
    for (int i = 0; i < MaxInstructionLength; ++i) a.op(Op::NOP);
}

int quiet_hook(VM*, const char*, bool) { return 0; }

struct Operand {
    uint32_t tag;
    double n;
};

TEST_F(FastPathTest, IntegerArithmeticGivesWhatArithGives) {
    const double kMax = 2147483647.0, kMin = -2147483648.0;
    const Operand operands[] = {
        {TagInt, 0},     {TagInt, 1},        {TagInt, -1},      {TagInt, 7},      {TagInt, -7},
        {TagInt, 46341}, {TagInt, 65536},    {TagInt, kMax},    {TagInt, kMin},   {TagDouble, 0.5},
        {TagDouble, -0.0}, {TagDouble, 3.0},
    };
    for (int op : {ARITH_ADD, ARITH_SUB, ARITH_MUL, ARITH_DIV, ARITH_MOD}) {
        for (const Operand& x : operands) {
            for (const Operand& y : operands) {
                Number nx(x.tag, x.n), ny(y.tag, y.n);
                Value* general = arith(&nx.cell, &ny.cell, op);
                ASSERT_NE(general, nullptr);
                uint32_t want_tag = value_tag(general);
                double want = general->num;

                Assembler a;
                a.global("r");
                a.push_global("r");
                push_number(a, x.tag, x.n);
                push_number(a, y.tag, y.n);
                a.arith(op).op(Op::ASSIGN).op(Op::POP).op(Op::HALT);
                pad(a);
                Book* book = a.finish();
                ASSERT_EQ(run_main(book), 0);
                Value* r = global_value(book, "r");
                SCOPED_TRACE(testing::Message() << x.n << " op" << op << " " << y.n);
                EXPECT_EQ(value_tag(r), want_tag);
                EXPECT_EQ(r->num, want);
                EXPECT_EQ(std::signbit(r->num), std::signbit(want));
                if (want_tag == TagInt && want == 0) {
                    EXPECT_FALSE(std::signbit(r->num));  // an integer is never -0
                }
            }
        }
    }
}

TEST_F(FastPathTest, IntegerResultsBeyond32BitsStayIntegers) {
    struct Case {
        int32_t x, y;
        int op;
        const char* expect;
    } cases[] = {
        {2147483647, 1, ARITH_ADD, "2147483648"},
        {-2147483647 - 1, 1, ARITH_SUB, "-2147483649"},
        {65536, 65536, ARITH_MUL, "4294967296"},
        {-1, 0, ARITH_MUL, "0"},
        {-5, 5, ARITH_ADD, "0"},
    };
    for (const Case& c : cases) {
        Assembler a;
        a.global("r");
        a.push_global("r").push_int(c.x).push_int(c.y).arith(c.op).op(Op::ASSIGN).op(Op::POP).op(Op::HALT);
        pad(a);
        Book* book = a.finish();
        ASSERT_EQ(run_main(book), 0);
        Value* r = global_value(book, "r");
        EXPECT_EQ(value_tag(r), uint32_t(TagInt)) << c.expect;
        EXPECT_EQ(text(r), c.expect);
    }
    // An integer beyond 32 bits as an operand, the result back in range.
    Assembler a;
    a.push_int(2147483647).push_int(1).arith(ARITH_ADD).push_int(1).arith(ARITH_SUB).op(Op::EXIT);
    pad(a);
    EXPECT_EQ(run_main(a.finish()), 2147483647);
}

// Each comparison of numbers followed by each conditional jump, run on the
// fast path and again under the hook (every instruction on its own): the
// jump goes where the general comparison's result sends it, and the stack
// holds exactly what it held before the comparison.
TEST_F(FastPathTest, ComparisonDecidesTheJumpAfterIt) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const Operand pairs[][2] = {
        {{TagInt, 1}, {TagInt, 2}},           {{TagInt, 2}, {TagInt, 2}},
        {{TagInt, 3}, {TagInt, -2}},          {{TagInt, 0}, {TagInt, 5}},
        {{TagInt, 0}, {TagInt, 0}},           {{TagDouble, 1.5}, {TagDouble, 2.5}},
        {{TagDouble, -0.0}, {TagDouble, 0.0}}, {{TagInt, 2}, {TagDouble, 2.0}},
        {{TagDouble, nan}, {TagDouble, nan}}, {{TagDouble, nan}, {TagInt, 1}},
    };
    const int ops[] = {CMP_EQ, CMP_LT, CMP_GT, CMP_LE, CMP_GE, CMP_AND, CMP_OR, CMP_NE, 0};
    for (bool hooked : {false, true}) {
        if (hooked) {
            vm->debug_hook = quiet_hook;
            vm->debug_flags = DebugActive;
        }
        for (const auto& p : pairs) {
            for (int op : ops) {
                Number nx(p[0].tag, p[0].n), ny(p[1].tag, p[1].n);
                Value* general = compare(&nx.cell, &ny.cell, op);
                ASSERT_NE(general, nullptr);
                bool holds = !is_false(general);
                for (Op kind : {Op::JUMP_IF_FALSE, Op::JUMP_IF_TRUE}) {
                    // 7 under the operands; a taken jump adds 1 to it.
                    Assembler a;
                    a.push_int(7);
                    push_number(a, p[0].tag, p[0].n);
                    push_number(a, p[1].tag, p[1].n);
                    a.compare(op).jump(kind, "taken").op(Op::EXIT);
                    a.label("taken").push_int(1).arith(ARITH_ADD).op(Op::EXIT);
                    pad(a);
                    bool taken = holds == (kind == Op::JUMP_IF_TRUE);
                    EXPECT_EQ(run_main(a.finish()), taken ? 8 : 7)
                        << p[0].n << " cmp" << op << " " << p[1].n << (hooked ? " hooked" : "")
                        << (kind == Op::JUMP_IF_TRUE ? " if-true" : " if-false");
                }
            }
        }
    }
    vm->debug_flags = 0;
    vm->debug_hook = nullptr;
}

TEST_F(FastPathTest, ComparisonOfTextsStillJumps) {
    // "10" < "9" as numbers is true; a text operand takes the general path.
    Assembler a;
    a.push_string("10").push_int(9).compare(CMP_LT).jump(Op::JUMP_IF_TRUE, "yes");
    a.push_int(1).op(Op::EXIT);
    a.label("yes").push_int(2).op(Op::EXIT);
    pad(a);
    EXPECT_EQ(run_main(a.finish()), 1);
}

TEST_F(FastPathTest, JumpLandingOnTheConditionalJumpUsesItsOwnValue) {
    // The comparison before the conditional jump is skipped: the jump tests
    // the 0 pushed before the unconditional jump.
    Assembler a;
    a.push_int(0).jump(Op::JUMP, "test");
    a.push_int(1).push_int(2).compare(CMP_LT);
    a.label("test").jump(Op::JUMP_IF_FALSE, "no");
    a.push_int(1).op(Op::EXIT);
    a.label("no").push_int(2).op(Op::EXIT);
    pad(a);
    EXPECT_EQ(run_main(a.finish()), 2);
}

struct Offsets {
    std::vector<uint32_t> seen;
};
Offsets* g_offsets = nullptr;
int offset_hook(VM* vm, const char*, bool) {
    g_offsets->seen.push_back(uint32_t(vm->pc - vm->book->code));
    return 0;
}

TEST_F(FastPathTest, HookSeesTheConditionalJumpOnItsOwn) {
    Offsets offsets;
    g_offsets = &offsets;
    vm->debug_hook = offset_hook;
    vm->debug_flags = DebugActive;
    Assembler a;
    a.push_int(1).push_int(2).compare(CMP_LT).jump(Op::JUMP_IF_FALSE, "end");  // 0, 5, 10, 12
    a.label("end").op(Op::HALT);                                               // 17
    pad(a);
    EXPECT_EQ(run_main(a.finish()), 0);
    vm->debug_flags = 0;
    vm->debug_hook = nullptr;
    g_offsets = nullptr;
    EXPECT_EQ(offsets.seen, (std::vector<uint32_t>{0, 5, 10, 12, 17}));
}

TEST_F(FastPathTest, JumpOutsideTheCodeAfterAComparisonIsAnError) {
    Assembler a;
    a.push_int(1).push_int(2).compare(CMP_LT).op(Op::JUMP_IF_TRUE, 100000);
    a.op(Op::HALT);
    pad(a);
    Book* book = a.finish();
    EXPECT_EQ(run_main(book), -1);
    EXPECT_NE(log.text.find("jump outside the code (offset 100000)"), std::string::npos) << log.text;
    EXPECT_EQ(vm->pc, book->code + 12);  // the error is the jump's
}

}  // namespace
}  // namespace oxtest
