// loop_test.cpp - the instruction loop over hand-assembled books.
#include <unistd.h>

#include <algorithm>

#include "vm/profiler.h"

#include "vm/vm_harness.h"

namespace oxtest {
namespace {

// A small library bound as context 1 for the primitive-call tests.
int prim_fail(LibContext*, uint64_t, int, const PrimEntry*, Value** result) {
    *result = new_int(7);
    // A nonzero status marks the call as failed; the result 7 is stored anyway, which is why a run
    // continuing at an error label can EXIT with 7.
    return 5;
}
// With at least one argument the result is the first argument as an integer plus 100 (5 gives
// 105); with none it is plain 100.
int prim_ok(LibContext* c, uint64_t, int argc, const PrimEntry*, Value** result) {
    *result = new_int(argc > 0 ? c->valueOps->to_int(c->get_arg(c, 0)) + 100 : 100);
    return 0;
}
// Enters the sticky count without leaving it, so the count after the call differs from the count
// before; the loop is expected to notice and stop the run.
int prim_leak_sticky(LibContext*, uint64_t, int, const PrimEntry*, Value** result) {
    sticky_enter();
    *result = nullptr;
    return 0;
}
// Adds one local to the calling function (the way new_local does).
int prim_new_local(LibContext* c, uint64_t, int, const PrimEntry*, Value** result) {
    *result = nullptr;
    // The status of new_local becomes the primitive's own status, so a failing insertion would
    // also count as a failing call.
    return c->new_local(c, "fresh");
}
// Leaves a frame of its own on the stack, as a faulty nested run would.
FunctionRecord g_stray_record;
// The pushed frame is never popped, so on return the frame pointer is not the one the loop set up
// for the call.
int prim_disorder(LibContext* c, uint64_t, int, const PrimEntry*, Value** result) {
    push_frame(static_cast<VM*>(c->vm), 0, nullptr, &g_stray_record);
    *result = nullptr;
    return 0;
}
// Answers 0 to every event it is sent.
int loop_lib_event(LibContext*, int) { return 0; }

// Row order is what the enum below numbers; the all-null row ends the table.
const PrimEntry kLoopRows[] = {
    {"fail", OX_KIND_FUNCTION, 0, prim_fail, 0},
    {"ok", OX_KIND_FUNCTION, 0, prim_ok, 0},
    {"leak", OX_KIND_FUNCTION, 0, prim_leak_sticky, 0},
    {"newlocal", OX_KIND_FUNCTION, 0, prim_new_local, 0},
    {"disorder", OX_KIND_FUNCTION, 0, prim_disorder, 0},
    {nullptr, 0, 0, nullptr, 0},
};
// Bound in SetUp before each test; the PRIM instructions in these tests name its rows through the
// enum that follows.
PrimLibrary kLoopLib = {"LOOPLIB", 1, OX_PRIM_INTERFACE_VERSION, 5, 0, kLoopRows,
                        loop_lib_event, nullptr, nullptr, nullptr, nullptr, 0};
// Positions of the rows in kLoopRows, used as the row operand of prim().
enum { RowFail = 0, RowOk = 1, RowLeak = 2, RowNewLocal = 3, RowDisorder = 4 };

// Every test starts with the test library bound, and SetUp insists it got context number 1, since
// prim(1, ...) calls throughout assume that number.
class LoopTest : public VmTest {
protected:
    void SetUp() override {
        VmTest::SetUp();
        // Starts at -1 so that a bind that leaves the number untouched fails the check below.
        int number = -1;
        ASSERT_EQ(bind_library(vm, &kLoopLib, &number), 0);
        ASSERT_EQ(number, 1);
    }
    // A plain substring search in everything the VM logged since the log was last cleared.
    bool logged(const char* text) { return log.text.find(text) != std::string::npos; }
    void random_programs(int entry0);
};

// --- ends of a run ---------------------------------------------------------------------

TEST_F(LoopTest, RunResults) {
    {
        Assembler a;
        a.op(Op::HALT);
        EXPECT_EQ(run_main(a.finish()), 0);
    }
    {
        Assembler a;
        a.push_string("3").op(Op::EXIT);
        EXPECT_EQ(run_main(a.finish()), 3);
    }
    {
        Assembler a;
        a.op(Op::PUSH_NIL).op(Op::RETURN);
        EXPECT_EQ(run_main(a.finish()), 0);
    }
    {
        // The outermost RETURN leaves its result where the arguments were.
        Assembler a;
        a.push_int(42).op(Op::RETURN);
        // Two arguments are passed, so the result has to land in the first argument's slot, base +
        // 1, with fp back at base.
        EXPECT_EQ(run_main(a.finish(), {"1", "2"}), 42);
        EXPECT_EQ(vm->top, vm->base + 1);
        EXPECT_EQ(vm->fp, vm->base);
        EXPECT_EQ(text(vm->base[1].value), "42");
    }
}

// --- operand order of the operators and the raw operand encodings ----------------------

TEST_F(LoopTest, OperatorsTakeTheirOperandsInOrder) {
    // Each case names an operator, its code operand, two operand texts (b null for a one-operand
    // operator) and the expected text of the result.
    struct Case {
        Op op;
        int code;
        const char* a;
        const char* b;
        const char* expect;
    } cases[] = {
        {Op::ARITH, ARITH_SUB, "7", "2", "5"},
        {Op::ARITH, ARITH_DIV, "-7", "2", "-3"},
        {Op::ARITH, ARITH_DIV, "7.0", "2", "3.500000"},
        {Op::ARITH, ARITH_DIV, "7", "0", "0"},
        {Op::ARITH, ARITH_MOD, "7", "3", "1"},
        {Op::COMPARE, CMP_LT, "1", "2", "1"},
        {Op::COMPARE, CMP_GT, "1", "2", "0"},
        {Op::COMPARE, CMP_EQ, "1", "1.0", "1"},
        {Op::STRING_OP, SOP_SEQ, "1", "1.0", "0"},
        {Op::STRING_OP, SOP_SLT, "abc", "abd", "1"},
        {Op::STRING_OP, SOP_CONCAT, "ab", "cd", "abcd"},
        {Op::UNARY, 5, "0", nullptr, "0"},
        {Op::UNARY, UNARY_NOT, "0", nullptr, "1"},
    };
    // Operands are pushed as texts, so every case also checks that the operators turn texts into
    // numbers: -7/2 gives -3, 7.0/2 prints as 3.500000, division by zero gives 0, and 1 equals 1.0
    // as numbers but not under the text comparison.
    for (const Case& c : cases) {
        Assembler a;
        a.global("r");
        // r goes below the operands so that ASSIGN stores the operator's result into it.
        a.push_global("r").push_string(c.a);
        if (c.b) a.push_string(c.b);
        a.op(c.op, c.code).op(Op::ASSIGN).op(Op::POP).op(Op::HALT);
        Book* book = a.finish();
        EXPECT_EQ(run_main(book), 0);
        EXPECT_EQ(text(global_value(book, "r")), c.expect) << c.a << " op" << c.code << " " << (c.b ? c.b : "");
    }
}

// The operands are written as raw bytes rather than through push_int and push_double, so the test
// fixes the encoding itself: the expectations below say which tag and value each byte run must
// produce.
TEST_F(LoopTest, RawOperandEncodings) {
    Assembler a;
    a.global("d");
    a.global("i");
    a.push_global("d").bytes({3, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xF8, 0x3F}).op(Op::ASSIGN).op(Op::POP);
    a.push_global("i").bytes({2, 0x00, 0x00, 0x00, 0x01}).op(Op::ASSIGN).op(Op::POP);
    a.op(Op::HALT);
    Book* book = a.finish();
    ASSERT_EQ(run_main(book), 0);
    EXPECT_EQ(value_tag(global_value(book, "d")), uint32_t(TagDouble));
    EXPECT_EQ(global_value(book, "d")->num, 1.5);
    EXPECT_EQ(value_tag(global_value(book, "i")), uint32_t(TagInt));
    EXPECT_EQ(global_value(book, "i")->num, 1.0);
}

// --- jumps --------------------------------------------------------------------------------

TEST_F(LoopTest, BackwardJumpCountsALoop) {
    // i starts unassigned; each round adds 1 and jumps back to top while i < 5, so the loop runs
    // five rounds and the EXIT after the check returns 5 (-5 would mean the count went wrong).
    Assembler a;
    a.global("i");
    a.label("top");
    a.push_global("i").push_global("i").push_int(1).arith(ARITH_ADD).op(Op::ASSIGN).op(Op::POP);
    a.push_global("i").push_int(5).compare(CMP_LT).jump(Op::JUMP_IF_TRUE, "top");
    a.push_global("i").push_int(5).compare(CMP_EQ).jump(Op::JUMP_IF_FALSE, "bad");
    a.push_global("i").op(Op::EXIT);
    a.label("bad").push_int(-5).op(Op::EXIT);
    EXPECT_EQ(run_main(a.finish()), 5);
}

TEST_F(LoopTest, JumpOffsetCountsFromTheOpcodeByte) {
    // JUMP +10 skips itself (5 bytes) and one PUSH_INT (5 bytes).
    Assembler a;
    // Offset 10 from the JUMP's opcode byte is the second PUSH_INT, so only 2 is pushed before
    // EXIT; an offset counted from after the operand would skip both pushes.
    a.op(Op::JUMP, 10).push_int(1).push_int(2).op(Op::EXIT);
    EXPECT_EQ(run_main(a.finish()), 2);
}

// --- stack shuffles ----------------------------------------------------------------------

TEST_F(LoopTest, BuryAndDupN) {
    // 1 2 3 BURY 2 -> 3 1 2; DUP_N 2 -> 3 1 2 1 2; BURY 0 and DUP_N 0 change nothing.
    Assembler a;
    a.push_int(1).push_int(2).push_int(3).op(Op::BURY, 2).op(Op::DUP_N, 2).op(Op::BURY, 0).op(Op::DUP_N, 0);
    a.op(Op::HALT);
    ASSERT_EQ(run_main(a.finish()), 0);
    std::string seen;
    // Collects the slots from just above the frame through top inclusive, bottom first.
    for (Slot* s = vm->fp + 1; s <= vm->top; ++s) seen += text(s->value);
    EXPECT_EQ(seen, "31212");
}

TEST_F(LoopTest, SwapDupDrop) {
    Assembler a;
    // 1 2, SWAP gives 2 1, DUP gives 2 1 1, DROP_N 1 gives 2 1, so EXIT sees 1.
    a.push_int(1).push_int(2).op(Op::SWAP).op(Op::DUP).op(Op::DROP_N, 1).op(Op::EXIT);
    EXPECT_EQ(run_main(a.finish()), 1);
}

// --- calls, frames, arguments ---------------------------------------------------------------

TEST_F(LoopTest, CallReturnAndRecursion) {
    // fact(n) = n < 2 ? 1 : n * fact(n - 1)
    Assembler a;
    // 10! is 3628800, which is what EXIT must return.
    a.push_int(10).call("fact", 1).op(Op::EXIT);
    a.function("fact", {"n"});
    a.op(Op::ENTER, 0);
    // Argument 0 is n; for n >= 2 the jump goes to the recursive branch, otherwise 1 is returned.
    a.op(Op::PUSH_ARG, 0).push_int(2).compare(CMP_LT).jump(Op::JUMP_IF_FALSE, "rec");
    a.push_int(1).op(Op::RETURN);
    a.label("rec");
    // n stays on the stack under the call's result, so the MUL after the call forms n * fact(n -
    // 1).
    a.op(Op::PUSH_ARG, 0).op(Op::PUSH_ARG, 0).push_int(1).arith(ARITH_SUB).call("fact", 1);
    a.arith(ARITH_MUL).op(Op::RETURN);
    EXPECT_EQ(run_main(a.finish()), 3628800);
    EXPECT_EQ(vm->top, vm->fp);  // EXIT took the result; nothing else is left
}

TEST_F(LoopTest, LocalsAndMissingParameters) {
    // f(a, b, c) called with one argument: ENTER makes local x, then nils
    // for b and c. PUSH_ARG 2 reads the nil made for c; PUSH_LOCAL 1 is x.
    Assembler a;
    // Only one argument is passed, so b and c get their nils from ENTER.
    a.push_int(5).call("f", 1).op(Op::EXIT);
    FunctionRecord* f = a.function("f", {"a", "b", "c"}, {"x"});
    a.op(Op::ENTER, 0);
    a.op(Op::PUSH_LOCAL, 1).op(Op::PUSH_ARG, 0).op(Op::ASSIGN).op(Op::POP);
    a.op(Op::PUSH_ARG, 2).push_int(9).op(Op::ASSIGN).op(Op::POP);  // c = 9
    a.op(Op::PUSH_LOCAL, 3).push_int(10).arith(ARITH_MUL);          // slot L+1+(2-1) = 3
    a.op(Op::PUSH_LOCAL, 1).arith(ARITH_ADD).op(Op::RETURN);        // 9*10 + 5
    Book* book = a.finish();
    EXPECT_EQ(run_main(book), 95);
    // ENTER builds the frame's slots but leaves the record's local count at the one declared
    // local.
    EXPECT_EQ(f->locals.count, 1);
}

TEST_F(LoopTest, ArgumentBeyondTheDeclaredParameters) {
    // Trace level 4 is needed for the missing-argument message to reach the log.
    set_trace_level(4);
    Assembler a;
    a.push_int(1).call("g", 1).op(Op::EXIT);
    a.function("g", {"a"});
    // Asks for argument 2 with one passed; the run still ends normally with 0, and the message is
    // only logged.
    a.op(Op::ENTER, 0).op(Op::PUSH_ARG, 2).op(Op::RETURN);
    EXPECT_EQ(run_main(a.finish()), 0);
    EXPECT_TRUE(logged("requested argument has not passed(2'th requested/1 passed)")) << log.text;
}

// again is unset on the first pass, so it is set to 1 and main is called; that call starts the
// main code from its first instruction in a new frame, now sees again true, jumps to inner and
// returns 7, which the outer EXIT passes on.
TEST_F(LoopTest, CallOfMainEntersTheMainCodeInANewFrame) {
    Assembler a;
    a.global("again");
    a.push_global("again").jump(Op::JUMP_IF_TRUE, "inner");
    a.push_global("again").push_int(1).op(Op::ASSIGN).op(Op::POP);
    a.call("main", 0).op(Op::EXIT);
    a.label("inner").push_int(7).op(Op::RETURN);
    EXPECT_EQ(run_main(a.finish()), 7);
}

TEST_F(LoopTest, CallOfAnUnknownFunctionFails) {
    Assembler a;
    // The NOP puts the CALL at offset 1, so the pc check can tell the CALL apart from the start of
    // the code.
    a.op(Op::NOP).call("missing", 0).op(Op::HALT);
    Book* book = a.finish();
    EXPECT_EQ(run_main(book), -1);
    EXPECT_TRUE(logged("function \"missing\" not found")) << log.text;
    EXPECT_TRUE(logged("stopping execution on fatal error"));
    EXPECT_EQ(vm->pc, book->code + 1);  // rewound to the failing CALL
}

TEST_F(LoopTest, EnteringMainWithArgumentsSetsTheBookParameters) {
    Assembler a;
    a.book_param("p1");
    a.book_param("p2");
    a.global("again");
    a.push_global("again").jump(Op::JUMP_IF_TRUE, "inner");
    a.push_global("again").push_int(1).op(Op::ASSIGN).op(Op::POP);
    // Three arguments for two book parameters: p1 and p2 take the first two, and the third is
    // still reachable as argument 2 in the inner pass.
    a.push_string("one").push_string("two").push_string("three").call("main", 3);
    a.op(Op::POP).op(Op::HALT);
    a.label("inner").op(Op::PUSH_ARG, 2).op(Op::RETURN);
    Book* book = a.finish();
    EXPECT_EQ(run_main(book), 0);
    EXPECT_EQ(text(global_value(book, "p1")), "one");
    EXPECT_EQ(text(global_value(book, "p2")), "two");
}

TEST_F(LoopTest, ExternalBooks) {
    Assembler lib("other.ryb");
    lib.global("shared");
    lib.op(Op::HALT);
    lib.function("twice", {"n"});
    // This string is the other book's constant 0, so after the return a lookup in the wrong book's
    // table would yield "unused" where "mine" is expected.
    lib.op(Op::ENTER, 0).push_string("unused").op(Op::POP);
    lib.op(Op::PUSH_ARG, 0).push_int(2).arith(ARITH_MUL).op(Op::RETURN);
    // The other book has to be registered and its resources set up before its global can be given
    // a value or its function called.
    Book* other = register_book(lib.finish());
    ASSERT_EQ(book_init_resources(registry, vm, other), 0);
    assign(global_value(other, "shared"), new_int(11));

    Assembler a;
    a.global("r");
    a.global("s");
    // The book id pushed just before the call picks the book that CALL_EXTERN searches for
    // "twice"; 21 * 2 gives 42 in r.
    a.push_global("r").push_int(21).push_int(other->id).call_extern("twice", 1).op(Op::ASSIGN).op(Op::POP);
    // back in this book: string index 0 is this book's own constant again
    a.push_global("s").push_string("mine").op(Op::ASSIGN).op(Op::POP);
    // The book id comes from the stack, the variable name from this book's own name table, hence
    // a.name("shared") here.
    a.push_int(other->id).op(Op::PUSH_EXTERN_VAR, a.name("shared")).op(Op::EXIT);
    Book* book = a.finish();
    EXPECT_EQ(run_main(book), 11);
    EXPECT_EQ(text(global_value(book, "r")), "42");
    EXPECT_EQ(text(global_value(book, "s")), "mine");
}

TEST_F(LoopTest, ExternalMainCodeAndSystemVariables) {
    // other.ryb has no function "main": CALL_EXTERN main runs its main code.
    Assembler lib("other.ryb");
    lib.push_int(33).op(Op::RETURN);
    Book* other = register_book(lib.finish());
    ASSERT_EQ(book_init_resources(registry, vm, other), 0);
    // SHAREDSYS is registered for the whole registry, not in either book.
    sysvar_register(registry, "SHAREDSYS", new_int(5));

    Assembler a;
    a.push_int(other->id).call_extern("main", 0).op(Op::EXIT);
    // Level 6 is needed for the entering and leaving messages; the level goes back to 1 right
    // after the run.
    set_trace_level(6);
    EXPECT_EQ(run_main(a.finish()), 33);
    set_trace_level(1);
    EXPECT_TRUE(logged("Entering to book : other.ryb")) << log.text;
    EXPECT_TRUE(logged("Leaving from book : test.ryb"));

    // A system variable is reached by name here, never through another book.
    Assembler b;
    b.name("SHAREDSYS");
    // Reached by name from this book the system variable is found, so the failure that follows
    // comes only from asking through the other book.
    b.push_name("SHAREDSYS").op(Op::POP);
    b.push_int(other->id).op(Op::PUSH_EXTERN_VAR, b.name("SHAREDSYS")).op(Op::EXIT);
    log.text.clear();
    EXPECT_EQ(run_main(b.finish()), -1);
    EXPECT_TRUE(logged("named variable \"SHAREDSYS\" not found in external file")) << log.text;
}

TEST_F(LoopTest, ProfilerFollowsCallsAndReturns) {
    // A fresh directory from mkdtemp holds the report, so parallel runs do not collide; both file
    // and directory are removed at the end.
    char dir[] = "/tmp/oxtal_prof_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string report = std::string(dir) + "/profile.txt";
    Profiler* p = profiler_open(report.c_str());
    vm->profiler = p;
    Assembler a;
    // f is called three times; each call passes 1 to the "ok" row, so the last result is 101.
    a.call("f", 0).op(Op::POP).call("f", 0).op(Op::POP).call("f", 0).op(Op::EXIT);
    a.function("f");
    a.op(Op::ENTER, 0).push_int(1).prim(1, RowOk, 1).op(Op::RETURN);
    EXPECT_EQ(run_main(a.finish()), 101);
    // Detached before reading the entries so nothing further is counted.
    vm->profiler = nullptr;
    int32_t calls = 0;
    int64_t time = 0;
    // Entries are keyed as book:function, and primitive calls as book:function:SYSTEM_ plus the
    // row name.
    EXPECT_TRUE(profiler_entry(p, "test.ryb:f", &calls, &time));
    EXPECT_EQ(calls, 3);
    EXPECT_TRUE(profiler_entry(p, "test.ryb:f:SYSTEM_ok", &calls, &time));
    EXPECT_EQ(calls, 3);
    EXPECT_TRUE(profiler_entry(p, "test.ryb:main", &calls, &time));
    EXPECT_EQ(calls, 0);  // returns switch back without counting
    profiler_report(p);
    std::remove(report.c_str());
    rmdir(dir);
}

TEST_F(LoopTest, ExternalCallFailures) {
    // Each case pairs a book id with the function asked for and the message the failure must log;
    // id -1 fails on the book itself, id 999 on the function.
    struct Case {
        int id;
        const char* fn;
        const char* message;
    } cases[] = {
        {-1, "twice", "invalid external file"},
        {999, "twice", "function \"twice\" not found"},
    };
    for (const Case& c : cases) {
        Assembler a;
        a.push_int(c.id).call_extern(c.fn, 0).op(Op::EXIT);
        log.text.clear();
        EXPECT_EQ(run_main(a.finish()), -1);
        EXPECT_TRUE(logged(c.message)) << log.text;
    }
}

// --- primitives -------------------------------------------------------------------------------

TEST_F(LoopTest, PrimitiveCallPassesArgumentsAndResult) {
    Assembler a;
    // 5 goes to the "ok" row, which adds 100.
    a.push_int(5).prim(1, RowOk, 1).op(Op::EXIT);
    EXPECT_EQ(run_main(a.finish()), 105);
}

TEST_F(LoopTest, FailingPrimitiveContinuesAtTheErrorLabel) {
    // With a label: continue there, the primitive's result already stored.
    Assembler a;
    a.prim(1, RowFail, 0).push_int(99).op(Op::EXIT);
    // pos() is the offset of the next instruction, the second EXIT, which becomes the book's error
    // label.
    uint32_t label = a.pos();
    a.op(Op::EXIT);
    Book* book = a.finish();
    set_error_label(book, label);
    // The failing primitive's result 7 is already on the stack when the loop continues at the
    // label, so EXIT returns 7 rather than 99.
    EXPECT_EQ(run_main(book), 7);

    // Without a label the next instruction runs.
    Assembler b;
    b.prim(1, RowFail, 0).push_int(99).op(Op::EXIT);
    EXPECT_EQ(run_main(b.finish()), 99);
}

TEST_F(LoopTest, ErrorLabelOfTheCallingFunction) {
    Assembler a;
    a.call("f", 0).op(Op::EXIT);
    FunctionRecord* f = a.function("f");
    a.op(Op::ENTER, 0).prim(1, RowFail, 0).push_int(1).op(Op::RETURN);
    uint32_t label = a.pos();
    a.push_int(2).op(Op::RETURN);
    Book* book = a.finish();
    // The label is set on f's record, not on the book, so the failure inside f continues at f's
    // own label and returns 2.
    set_error_label(f, label);
    EXPECT_EQ(run_main(book), 2);
}

TEST_F(LoopTest, StickyMismatchStopsTheRun) {
    // Saved so the count the leaking row raises can be brought back afterwards and not carry into
    // later tests.
    int level = sticky_level();
    Assembler a;
    a.prim(1, RowLeak, 0).op(Op::HALT);
    EXPECT_EQ(run_main(a.finish()), -1);
    EXPECT_TRUE(logged("**** Sticky count mismatch!!")) << log.text;
    while (sticky_level() > level) sticky_leave();
}

TEST_F(LoopTest, PrimitiveLeavingAStrayFrameStopsTheRun) {
    Assembler a;
    a.prim(1, RowDisorder, 0).op(Op::HALT);
    EXPECT_EQ(run_main(a.finish()), -1);
    EXPECT_TRUE(logged("the primitive left the stack in disorder")) << log.text;
}

TEST_F(LoopTest, UnboundLibraryEndsTheRun) {
    Assembler a;
    // Asks for library 2 of the book's table, the entry added below.
    a.prim(2, 0, 0).op(Op::HALT);
    Book* book = a.finish();
    LibraryEntry* e = table_push(book->libraries.count, book->libraries.capacity, book->libraries.items, 4, 4);
    // A name and context of -1 point at no bound library, and setting BookLibrariesBound makes the
    // loop take the table as it stands.
    e->name = -1;
    e->context = -1;
    book->flags |= BookLibrariesBound;
    EXPECT_EQ(run_main(book), -1);
}

TEST_F(LoopTest, PrimitiveAddingALocalMovesTheFrame) {
    // f has local x; the primitive opens a slot above it for "fresh", which
    // moves the primitive's frame and the temporaries up by one.
    Assembler a;
    a.call("f", 0).op(Op::EXIT);
    a.function("f", {}, {"x"});
    // x = 3; the value ASSIGN leaves stays on the stack until the final ADD.
    a.op(Op::ENTER, 0).op(Op::PUSH_LOCAL, 1).push_int(3).op(Op::ASSIGN);
    a.prim(1, RowNewLocal, 0).op(Op::POP);
    a.push_name("fresh").push_int(4).op(Op::ASSIGN).op(Op::POP);
    // fresh is local 2 now that the primitive added it after x; 4 * 3 gives 12, and adding the 3
    // left by the first ASSIGN gives 15.
    a.op(Op::PUSH_LOCAL, 2).op(Op::PUSH_LOCAL, 1).arith(ARITH_MUL);  // fresh * x
    a.arith(ARITH_ADD).op(Op::RETURN);  // + the x still on the stack
    EXPECT_EQ(run_main(a.finish()), 15);
}

// --- names ------------------------------------------------------------------------------------

TEST_F(LoopTest, NamesResolveLocalsBeforeGlobals) {
    Assembler a;
    a.global("v");
    // The global v is 1 before f runs.
    a.push_global("v").push_int(1).op(Op::ASSIGN).op(Op::POP);
    a.call("f", 0).op(Op::EXIT);
    a.function("f", {}, {"v"});
    a.op(Op::ENTER, 0).op(Op::PUSH_LOCAL, 1).push_int(20).op(Op::ASSIGN).op(Op::POP);
    // push_name finds f's local v (20) before the global, and push_global forces the global (1):
    // 21.
    a.push_name("v").push_global("v").arith(ARITH_ADD).op(Op::RETURN);
    EXPECT_EQ(run_main(a.finish()), 21);
}

TEST_F(LoopTest, DeclareAndForgetLocals) {
    Assembler a;
    a.global("y");
    a.push_global("y").push_int(1).op(Op::ASSIGN).op(Op::POP);
    // Declares a local y in main that shadows the global of the same name.
    a.op(Op::DECLARE_LOCAL, a.name("y"));
    a.push_name("y").push_int(50).op(Op::ASSIGN).op(Op::POP);  // the local
    // Dropping the one declared local lets the name y reach the global again, and main's record is
    // back to no locals.
    a.op(Op::FORGET_LOCALS, 1);
    a.push_name("y").op(Op::EXIT);  // the global again
    Book* book = a.finish();
    EXPECT_EQ(run_main(book), 1);
    EXPECT_EQ(book->main.locals.count, 0);
}

TEST_F(LoopTest, ArraysThroughResizeAndElement) {
    Assembler a;
    a.global("arr");
    // RESIZE takes the size below the array; ELEMENT likewise takes the key below the array.
    a.push_int(3).push_global("arr").op(Op::RESIZE).op(Op::POP);
    a.push_int(1).push_global("arr").op(Op::ELEMENT).push_int(8).op(Op::ASSIGN).op(Op::POP);
    a.push_string("").push_global("arr").op(Op::ELEMENT).op(Op::POP);  // empty literal key: null entry
    a.push_int(1).push_global("arr").op(Op::ELEMENT).op(Op::EXIT);
    Book* book = a.finish();
    EXPECT_EQ(run_main(book), 8);
    // Still 3 after the empty-key ELEMENT, so that access added no element.
    EXPECT_EQ(array_size(global_value(book, "arr")), 3);
}

// --- hostile code --------------------------------------------------------------------------------

TEST_F(LoopTest, HostileCodeBecomesAnInstructionError) {
    struct Case {
        const char* what;
        std::vector<uint8_t> code;
        const char* message;
        uint32_t failing;  // offset of the failing instruction
    } cases[] = {
        {"opcode 13", {0, 13}, "Illegal instruction found.", 1},
        {"opcode 35", {35}, "Illegal instruction found.", 0},
        {"opcode 36", {36}, "Illegal instruction found.", 0},
        {"opcode 41", {41}, "Illegal instruction found.", 0},
        {"opcode 255", {255, 0, 0, 0, 0, 0, 0, 0, 0, 0}, "Illegal instruction found.", 0},
        {"jump forward out", {18, 0, 0, 0x10, 0}, "jump outside the code", 0},
        {"jump backward out", {0, 18, 0xff, 0xff, 0xff, 0xf0}, "jump outside the code", 1},
        {"jump to the end", {18, 0, 0, 0, 5}, "jump outside the code", 0},
        {"run off the end", {0, 0}, "execution ran past the end of the code", 2},
        {"truncated operand", {0, 2, 0, 0}, "instruction runs past the end of the code", 1},
        {"truncated long", {0, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0}, "instruction runs past the end of the code", 8},
        {"pop empty", {11}, "stack underflow", 0},
        {"assign one", {1, 8}, "stack underflow", 1},
        {"arith one", {1, 14, 1}, "stack underflow", 1},
        {"return nothing", {22}, "stack underflow", 0},
        {"drop too many", {1, 24, 0, 0, 0, 2}, "stack underflow", 1},
        {"drop negative", {24, 0xff, 0xff, 0xff, 0xff}, "invalid drop count -1", 0},
        {"bury too deep", {1, 32, 1}, "stack underflow", 1},
        {"dup_n too deep", {1, 33, 2}, "stack underflow", 1},
        {"jump_if empty", {19, 0, 0, 0, 0}, "stack underflow", 0},
        {"exit empty", {38}, "stack underflow", 0},
        {"call too few", {21, 0, 0, 3}, "stack underflow", 0},
        {"prim too few", {25, 0, 0, 0, 2}, "stack underflow", 0},
        {"string index", {4, 0, 99}, "string constant 99 not found", 0},
        {"local slot 0", {5, 0, 0}, "local slot 0 outside the frame", 0},
        {"local slot high", {1, 5, 0, 2}, "local slot 2 outside the frame", 1},
        {"library index", {25, 9, 0, 0, 0}, "library 9 not in the book's library table", 0},
        {"name index", {7, 0x30, 0x39}, "named variable \"(null)\" not found", 0},
        {"global index", {37, 0x30, 0x39}, "global variable \"(null)\" not found", 0},
        {"extern var", {2, 0, 0, 0, 9, 34, 0x30, 0x39}, "named variable \"(null)\" not found in external file", 5},
    };
    for (const Case& c : cases) {
        Assembler a;
        // The book is built with no code; book_set_code then puts in the case's bytes with nothing
        // after them, so every case meets the real end of the code.
        a.bytes(std::initializer_list<uint8_t>());
        Book* book = a.finish();
        // A heap copy sized to the case exactly, given to the book as both its code and its
        // length.
        auto* mem = static_cast<uint8_t*>(xmalloc(c.code.size()));
        std::memcpy(mem, c.code.data(), c.code.size());
        book_set_code(book, mem, int32_t(c.code.size()), int32_t(c.code.size()));
        log.text.clear();
        EXPECT_EQ(run_main(book), -1) << c.what;
        EXPECT_TRUE(logged(c.message)) << c.what << ": " << log.text;
        // The pc must be left on the instruction that failed, which the case's failing offset
        // gives.
        EXPECT_EQ(vm->pc, book->code + c.failing) << c.what;
    }
}

// Random byte streams, run with a step limit (the hook ends runaway loops),
// must end with a result and never crash the process or corrupt memory.
int g_steps = 0;
// g_steps is reset before each random program; past 400 hook calls the hook raises error_pending.
int step_limit_hook(VM* vm, const char*, bool) {
    if (++g_steps > 400) vm->error_pending = true;  // the loop then stops the run
    return 0;
}

// CORE as random code meets it, minus the rows that write files or move
// the log (TRACEOUT, the memory dumps): those would litter the directory.
int prim_quiet(LibContext*, uint64_t, int, const PrimEntry*, Value** result) {
    *result = nullptr;
    return 0;
}
// Built on first use only: lib.name is null until then because static storage starts zeroed.
PrimLibrary* tame_core() {
    static PrimEntry rows[CoreRowCount];
    static PrimLibrary lib;
    if (!lib.name) {
        const PrimLibrary* core = core_descriptor();
        // Every core row is copied so that only the copies get their handlers replaced; core's own
        // table stays as it is.
        for (int i = 0; i < CoreRowCount; ++i) rows[i] = core->primitives[i];
        // and the rows whose random sizes would only measure the allocator
        for (int r : {int(CoreTraceout), CoreTraceout + 1, int(CoreDumpMemObj), int(CoreDumpMemStat), int(CoreLitarray2), int(CoreArrayexpand)})
            rows[r].handler = prim_quiet;
        // The copy keeps the core descriptor's other fields but gets its own name and rows, and
        // nameIndex and next are cleared rather than shared with core.
        lib = *core;
        lib.name = "TAMECORE";
        lib.primitives = rows;
        lib.nameIndex = nullptr;
        lib.next = nullptr;
    }
    return &lib;
}

// Runs `programs` random programs; built-in library entry 0 leads to
// context `entry0`, entry 1 to the test library.
void LoopTest::random_programs(int entry0) {
#ifdef OXTAL_GC_STRESS
    // Fewer programs under GC stress, where each run costs far more.
    int programs = 150;
#else
    int programs = 3000;
#endif
    // A fixed seed makes every run of the test produce the same programs.
    uint32_t seed = 12345;
    // A longer search on demand: OX_VM_RANDOM="programs seed".
    if (const char* more = std::getenv("OX_VM_RANDOM")) std::sscanf(more, "%d %u", &programs, &seed);
    // A linear congruential step; each call advances seed and returns bits 16 to 23 of the new
    // value.
    auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return uint8_t(seed >> 16);
    };
    // Random primitive calls can leave the sticky count raised; it is wound back to this level
    // after each program.
    int level = sticky_level();
    for (int p = 0; p < programs; ++p) {
        Assembler a;
        // These names and strings give the small random operand indices real table entries to hit,
        // so runs do not all fail at the first lookup.
        a.name("f");
        a.name("main");
        a.name("x");
        a.str("a%");
        a.str("12");
        a.global("x");
        // Mostly instructions with small operands, so that runs get deep;
        // now and then a raw byte, which may split an instruction.
        size_t target = 8 + next() % 120;
        std::vector<uint8_t> code;
        while (code.size() < target) {
            // One time in 16 a raw byte, which may land inside another instruction's operands.
            if (next() % 16 == 0) {
                code.push_back(next());
                continue;
            }
            // Half the time something that pushes, so runs get past the
            // first pops.
            static const Op pushes[] = {Op::PUSH_NIL, Op::PUSH_INT, Op::PUSH_STRING, Op::PUSH_NAME,
                                        Op::PUSH_GLOBAL, Op::PUSH_ARG, Op::DUP, Op::PUSH_LOCAL};
            // Half the time one of the eight pushing opcodes, otherwise any byte below 44, legal
            // or not.
            uint8_t op = next() % 2 ? uint8_t(pushes[next() % 8]) : uint8_t(next() % 44);
            code.push_back(op);
            // Legal opcodes get all their operand bytes; an illegal byte gets none.
            int operands = op_is_legal(op) ? OpLength[op] - 1 : 0;
            for (int i = 0; i < operands; ++i) {
                bool last = i == operands - 1;
                uint8_t small = next() % (op == uint8_t(Op::CALL_PRIM) && i == 2 ? 40 : 4);
                // The last operand byte takes the small value and earlier bytes are mostly zero,
                // now and then random; every CALL_PRIM operand byte is small, the third up to 39.
                code.push_back(last || op == uint8_t(Op::CALL_PRIM) ? small : (next() % 8 == 0 ? next() : 0));
            }
            // A loop of CONCATs doubles a text each round: memory, not the
            // loop, would be under test.
            if (op == uint8_t(Op::STRING_OP) && code.back() == SOP_CONCAT) code.back() = SOP_SEQ;
            // Half the jumps get their last four bytes replaced by an offset from -20 to 20.
            if (op_is_legal(op) && OpFormat[op] == OperandFormat::Jump && next() % 2) {
                // short jumps either way: loops and skips
                put_i32(&code[code.size() - 4], int32_t(next() % 41) - 20);
            }
        }
        // No byte may read as RESIZE, wherever a jump lands: a random size
        // would only measure the allocator.
        for (uint8_t& b : code)
            if (b == uint8_t(Op::RESIZE)) b = uint8_t(Op::NOP);
        size_t length = code.size();
        for (uint8_t b : code) a.bytes({b});
        Book* book = a.finish();
        // f starts somewhere from offset 1 to length - 1; length is at least 8, so the modulus is
        // never zero.
        FunctionRecord* f = function_add(book, 0, uint32_t(1 + next() % (length - 1)));
        param_add(f, 2);
        local_add(f, 2, 1);
        // Entry 0 is pointed at the context chosen by the caller, entry 1 at the test library.
        book->libraries.items[0].context = entry0;
        book->libraries.items[1].context = 1;
        vm->debug_hook = step_limit_hook;
        vm->debug_flags = DebugActive;
        g_steps = 0;
        int r = run_main(book);
        (void)r;
        vm->debug_flags = 0;
        vm->debug_hook = nullptr;
        // A random program may raise the trace level or fill the log; both are reset before the
        // next program.
        set_trace_level(1);
        log.text.clear();
        while (sticky_level() > level) sticky_leave();
        // Whatever the program did, top must end within the stack's bounds.
        EXPECT_GE(vm->top, vm->base);
        EXPECT_LT(vm->top, vm->end);
        // Drop each book at once: a long run keeps memory flat.
        books.erase(std::find(books.begin(), books.end(), book));
        book_free(book);
    }
}

// Passing 1 sends both library entries to the test library.
TEST_F(LoopTest, RandomCodeNeverCrashes) { random_programs(1); }

// Binds the tamed core and lets library entry 0 reach it, so random PRIM instructions meet real
// core rows.
TEST_F(LoopTest, RandomCodeCallingCoreNeverCrashes) {
    int number = -1;
    ASSERT_EQ(bind_library(vm, tame_core(), &number), 0);
    random_programs(number);
}

TEST_F(LoopTest, StackOverflowAtTheSlotBoundary) {
    // 10 slots: the outermost frame takes slots 1..4, so slots 5..9 hold
    // five entries and the sixth (slot 10) overflows.
    restart(10);
    // The test library is bound again after restart.
    ASSERT_EQ(bind_library(vm, &kLoopLib, nullptr), 0);
    auto pushes = [&](int n) {
        Assembler a;
        for (int i = 0; i < n; ++i) a.op(Op::PUSH_NIL);
        a.op(Op::HALT);
        return a.finish();
    };
    EXPECT_EQ(run_main(pushes(5)), 0);
    log.text.clear();
    // A sixth push needs slot 10, past the five free slots, and overflows.
    EXPECT_EQ(run_main(pushes(6)), -1);
    EXPECT_TRUE(logged("stack overflow at line 0")) << log.text;
    // The overflow is logged without the stopping-execution line.
    EXPECT_FALSE(logged("stopping execution"));

    // Frames, ENTER and DUP_N are checked as a whole: five slots are free.
    struct Case {
        const char* what;
        std::vector<uint8_t> code;
        // Number of locals put on main's record, which ENTER then reserves.
        int locals;  // of the main record, for ENTER
        int result;
    } cases[] = {
        {"call frame fits", {1, 21, 0, 0, 0, 31, 31}, 0, 0},
        {"call frame does not fit", {1, 1, 21, 0, 0, 0, 31, 31}, 0, -1},
        {"prim frame does not fit", {1, 1, 25, 1, 0, 1, 0, 31}, 0, -1},
        {"dup_n 2 of 3 fits", {1, 1, 1, 33, 2, 31}, 0, 0},
        {"dup_n 3 of 3 does not fit", {1, 1, 1, 33, 3, 31}, 0, -1},
        {"enter 5 fits", {23, 0, 0, 31}, 5, 0},
        {"enter 6 does not fit", {23, 0, 0, 31}, 6, -1},
    };
    for (const Case& c : cases) {
        Assembler a;
        a.name("f");
        for (uint8_t byte : c.code) a.bytes({byte});
        Book* book = a.finish();
        // "f" starts at the last HALT
        function_add(book, 0, uint32_t(c.code.size() - 1));
        // Locals are numbered from 1; five fit the five free slots and six overflow.
        for (int i = 0; i < c.locals; ++i) local_add(&book->main, a.name("l"), i + 1);
        log.text.clear();
        EXPECT_EQ(run_main(book), c.result) << c.what << " " << log.text;
        if (c.result < 0) {
            EXPECT_TRUE(logged("stack overflow at line 0")) << c.what;
        }
    }
}

// --- the hook ------------------------------------------------------------------------------------

struct HookLog {
    std::vector<std::string> errors;
    std::vector<bool> stops;
    std::vector<uint32_t> offsets;
};
HookLog* g_hook = nullptr;

int recording_hook(VM* vm, const char* error, bool stop) {
    // A null error is kept as an empty string so every call leaves an entry.
    g_hook->errors.push_back(error ? error : "");
    g_hook->stops.push_back(stop);
    g_hook->offsets.push_back(uint32_t(vm->pc - vm->book->code));
    return 0;
}

TEST_F(LoopTest, DebuggerHookSeesBreakAndErrors) {
    HookLog hook;
    g_hook = &hook;
    vm->debug_hook = recording_hook;
    vm->debug_flags = DebugActive;
    Assembler a;
    a.op(Op::NOP).op(Op::BREAK).op(Op::NOP).bytes({13});
    EXPECT_EQ(run_main(a.finish()), -1);
    vm->debug_flags = 0;
    vm->debug_hook = nullptr;
    g_hook = nullptr;
    // before NOP, BREAK, NOP (stop requested), the illegal byte, then the
    // error itself at the illegal byte
    ASSERT_EQ(hook.offsets.size(), 5u);
    EXPECT_EQ(hook.offsets, (std::vector<uint32_t>{0, 1, 2, 3, 3}));
    EXPECT_EQ(hook.stops, (std::vector<bool>{false, false, true, false, true}));
    EXPECT_EQ(hook.errors[4], "Illegal instruction found.");
}

int g_end_calls = 0;
int quiet_hook(VM*, const char*, bool) { return 0; }
// Counts how often the loop reports the end of a run to the debugger.
void count_end(VM*) { ++g_end_calls; }

TEST_F(LoopTest, EndOfExecutionIsShownOnlyForTheOutermostRunOfATopBook) {
    vm->debug_hook = quiet_hook;
    vm->debug_end = count_end;
    vm->debug_flags = DebugActive;
    g_end_calls = 0;
    Assembler a;
    a.op(Op::HALT);
    Book* book = a.finish();
    // A top book run under an active debugger reports its end once.
    EXPECT_EQ(run_main(book), 0);
    EXPECT_EQ(g_end_calls, 1);
    Assembler outer;
    outer.op(Op::HALT);
    // With an including book set, the same book counts as included and reports no end.
    book->including = keep(outer.finish());  // an included book ends silently
    EXPECT_EQ(run_main(book), 0);
    book->including = nullptr;
    EXPECT_EQ(g_end_calls, 1);
    vm->debug_flags = 0;
    // debug_flags is 0, so no end is reported even though debug_end is still set.
    EXPECT_EQ(run_main(book), 0);  // no debugger, nothing shown
    EXPECT_EQ(g_end_calls, 1);
    vm->debug_hook = nullptr;
    vm->debug_end = nullptr;
}

TEST_F(LoopTest, TraceLevelSixLogsCallsAndLines) {
    Assembler a;
    a.call("f", 0).line(2);
    a.op(Op::EXIT).line(3);
    a.function("f");
    a.op(Op::ENTER, 0).push_int(4).line(5);
    a.op(Op::RETURN).line(6);
    Book* book = a.finish();
    // Level 6 is needed for the entering and leaving messages and the line headers.
    set_trace_level(6);
    EXPECT_EQ(run_main(book), 4);
    set_trace_level(1);
    EXPECT_TRUE(logged("Entering to User function : f")) << log.text;
    EXPECT_TRUE(logged("Leaving from User function : f"));
    // One bare header line each time the running line changes.
    std::vector<int> bare;
    size_t from = 0;
    while (from < log.text.size()) {
        size_t end = log.text.find('\n', from);
        if (end == std::string::npos) end = log.text.size();
        std::string line = log.text.substr(from, end - from);
        size_t open = line.find(" (");
        // A bare header is a line that ends in '>' and holds " ("; the number right after " (" is
        // the line it announces.
        if (!line.empty() && line.back() == '>' && open != std::string::npos) bare.push_back(std::atoi(line.c_str() + open + 2));
        from = end + 1;
    }
    EXPECT_EQ(bare, (std::vector<int>{2, 5, 6, 3})) << log.text;
}

// --- frame helpers ------------------------------------------------------------------------------

TEST_F(LoopTest, FrameHelpers) {
    Assembler a;
    a.op(Op::HALT);
    FunctionRecord* f = a.function("f", {"p"}, {"l1", "l2"});
    a.op(Op::RETURN);
    Book* book = keep(a.finish());
    // The stack is built by hand: argument 10 and a frame for main, a temporary 1, argument 20 and
    // a frame for f, then f's two locals and a temporary 3.
    reset_stack(vm);
    ASSERT_TRUE(push(vm, new_int(10)));
    ASSERT_TRUE(push_frame(vm, 1, nullptr, &book->main));
    Slot* outer = vm->fp;
    ASSERT_TRUE(push(vm, new_int(1)));  // a temporary of main
    ASSERT_TRUE(push(vm, new_int(20)));
    Value* arg1 = vm->top->value;
    ASSERT_TRUE(push_frame(vm, 1, book->code, f));
    Slot* inner = vm->fp;
    push(vm, new_int(1));
    Value* l1 = vm->top->value;
    push(vm, new_int(2));
    Value* l2 = vm->top->value;
    push(vm, new_int(3));  // temporary

    // One argument was passed, so argument 1 has no value, and locals count from 1 (local 2 is
    // l2).
    EXPECT_EQ(frame_argc(inner), 1);
    EXPECT_EQ(frame_argument(inner, 0), arg1);
    EXPECT_EQ(frame_argument(inner, 1), nullptr);
    EXPECT_EQ(frame_local(inner, 2), l2);
    EXPECT_EQ(frame_record(inner), f);
    EXPECT_EQ(main_frame(vm, inner), outer);

    std::vector<Book*> seen;
    // The callback collects the book of each frame; two frames were pushed, so two are visited.
    int visited = for_each_frame(vm, [](Book* b, void* d) { static_cast<std::vector<Book*>*>(d)->push_back(b); },
                                 &seen);
    EXPECT_EQ(visited, 2);

    // Two new slots above main's locals (none): everything above moves up.
    Slot* at = insert_slots(vm, outer, 2);
    // Main has no locals, so the new slots go right above its frame slot and everything above
    // moves up by 2: f's frame, its argument and locals, and main's temporary 1, now at outer[3].
    ASSERT_EQ(at, outer + 1);
    EXPECT_EQ(vm->fp, inner + 2);
    EXPECT_EQ(frame_caller(vm->fp), outer);
    EXPECT_EQ(frame_argument(vm->fp, 0), arg1);
    EXPECT_EQ(frame_local(vm->fp, 1), l1);
    EXPECT_EQ(text(outer[3].value), "1");

    // Two slots above f's two locals.
    Slot* fp = vm->fp;
    Slot* at2 = insert_slots(vm, fp, 2);
    // f has two locals, so the slots open at fp + 3; fp stays put and the temporary 3 moves from
    // fp + 3 to fp + 5.
    EXPECT_EQ(at2, fp + 3);
    EXPECT_EQ(vm->fp, fp);
    EXPECT_EQ(text(vm->top->value), "3");
    EXPECT_EQ(vm->top, fp + 5);
    // Cleared so the hand-built frames do not reach the next test.
    reset_stack(vm);
}

}  // namespace
}  // namespace oxtest
