// core_test.cpp - the CORE library, called the way generated code calls it:
// through CALL_PRIM in hand-assembled books.
#include "prims/context.h"
#include "vm/vm_harness.h"

namespace oxtest {
namespace {

// Adds two helpers to VmTest. result_of wraps a snippet in an assignment to the global r. literal
// builds an array literal the way generated code does, with the element count passed as the
// argument count of CoreLitarray.
class CoreTest : public VmTest {
protected:
    // True when the captured log contains text anywhere, so a check does not depend on the lines
    // around the message.
    bool logged(const char* text) { return log.text.find(text) != std::string::npos; }
    // Assembles `r = <value left by body>`, halts, runs, returns global r.
    template <class Body>
    Value* result_of(Body body, Book** out_book = nullptr) {
        Assembler a;
        a.global("r");
        // The target is pushed before the body so that ASSIGN finds r beneath the value the body
        // leaves; the POP after ASSIGN drops the assignment's own result before HALT.
        a.push_global("r");
        body(a);
        a.op(Op::ASSIGN).op(Op::POP).op(Op::HALT);
        Book* book = a.finish();
        // A nonzero status fails the test with the log attached, but r is still looked up and
        // returned.
        EXPECT_EQ(run_main(book), 0) << log.text;
        if (out_book) *out_book = book;
        return global_value(book, "r");
    }
    // An array [texts...] left on the stack.
    static void literal(Assembler& a, std::vector<const char*> texts) {
        for (const char* t : texts) a.push_string(t);
        // Each string pushed above is one argument, so argc equals the number of elements.
        a.prim(0, CoreLitarray, int(texts.size()));
    }
};

TEST_F(CoreTest, VprintSpacing) {
    Assembler a;
    a.push_int(1).op(Op::PUSH_NIL);
    literal(a, {"a", "b"});
    a.prim(0, CoreVprint, 3).op(Op::POP);
    a.prim(0, CoreVprint, 0).op(Op::POP);
    // CoreLitarray2 takes a size and then a value; size 0 with nil gives an empty array, which
    // prints as a bare newline.
    a.push_int(0).op(Op::PUSH_NIL).prim(0, CoreLitarray2, 2).prim(0, CoreVprint, 1).op(Op::POP);  // empty array
    a.push_int(2).op(Op::PUSH_NIL).prim(0, CoreLitarray2, 2).prim(0, CoreVprint, 1).op(Op::POP);  // only nils
    a.push_string("x").push_int(0).op(Op::PUSH_NIL).prim(0, CoreLitarray2, 2).push_string("y");
    a.prim(0, CoreVprint + 1, 3).op(Op::EXIT);  // second form; the empty array leaves no space
    // The exit status is the value left by the second form of CoreVprint. The expected text holds
    // one line per call: "1 (null) a b  " for the first call, then a bare newline each for the
    // call without arguments, the empty array and the all-nil array, and finally "x y ".
    EXPECT_EQ(run_main(a.finish()), 1);
    EXPECT_EQ(out.text, "1 (null) a b  \n\n\n\nx y \n");
}

TEST_F(CoreTest, LiteralBuilders) {
    Book* book = nullptr;
    // CoreLitassoc takes key/value pairs; the repeated key "x" replaces its first value 1 with 3
    // and keeps position 0, so the result has 2 entries: [3, 2].
    Value* r = result_of(
        [](Assembler& a) {
            a.push_string("x").push_int(1).push_string("y").push_int(2).push_string("x").push_int(3);
            a.prim(0, CoreLitassoc, 6);
        },
        &book);
    ASSERT_EQ(array_size(r), 2);
    EXPECT_EQ(text(hash_get(r, "x")), "3");
    EXPECT_EQ(text(array_get(r, 0)), "3");
    EXPECT_EQ(text(array_get(r, 1)), "2");

    // Size 3 with value "z": the last index, 2, holds "z".
    r = result_of([](Assembler& a) { a.push_int(3).push_string("z").prim(0, CoreLitarray2, 2); });
    ASSERT_EQ(array_size(r), 3);
    EXPECT_EQ(text(array_get(r, 2)), "z");

    // Too few arguments give null: the assignment is refused, r stays nil.
    r = result_of([](Assembler& a) { a.prim(0, CoreLitarray, 0); });
    EXPECT_TRUE(is_nil(r));
    // A single argument is also too few for CoreLitarray2, so r stays nil here too.
    r = result_of([](Assembler& a) { a.push_int(3).prim(0, CoreLitarray2, 1); });
    EXPECT_TRUE(is_nil(r));
}

TEST_F(CoreTest, ArrayFunctions) {
    Assembler a;
    a.global("n");
    a.global("e");
    a.global("s");
    a.global("u");
    a.global("x");
    // push onto the int 5 makes [5, 6]
    a.push_global("n").push_int(5).op(Op::ASSIGN);
    // ASSIGN leaves the variable n on the stack, so CorePush gets n itself as its first argument
    // and turns the scalar 5 into [5, 6].
    a.push_int(6).prim(0, CorePush, 2).op(Op::POP);
    // pop on an empty array gives null and leaves it empty
    a.push_global("e").push_int(0).op(Op::PUSH_NIL).prim(0, CoreLitarray2, 2).op(Op::ASSIGN);
    // The same pattern hands e, now an empty array, to CorePop.
    a.prim(0, CorePop, 1).op(Op::POP);
    // shift and unshift
    a.push_global("s");
    literal(a, {"a", "b", "c"});
    // The shifted-off "a" is dropped by POP; s keeps [b, c].
    a.op(Op::ASSIGN).prim(0, CoreShift, 1).op(Op::POP);  // s = [b, c]
    a.push_global("s").push_string("z").prim(0, CoreUnshift, 2).op(Op::POP);  // s = [z, b, c]
    // CoreUnshift on the scalar 4 makes it an array with 9 in front: [9, 4].
    a.push_global("u").push_int(4).op(Op::ASSIGN).push_int(9).prim(0, CoreUnshift, 2).op(Op::POP);  // [9, 4]
    // arrayexpand(x, -10) on [7, 8, 9] collapses x into 7
    a.push_global("x");
    literal(a, {"7", "8", "9"});
    a.op(Op::ASSIGN).push_int(-10).prim(0, CoreArrayexpand, 2).op(Op::EXIT);
    Book* book = a.finish();
    // The -1 comes from the value CoreArrayexpand leaves for EXIT.
    EXPECT_EQ(run_main(book), -1);
    Value* n = global_value(book, "n");
    ASSERT_EQ(array_size(n), 2);
    EXPECT_EQ(text(array_get(n, 0)), "5");
    EXPECT_EQ(text(array_get(n, 1)), "6");
    EXPECT_EQ(array_size(global_value(book, "e")), 0);
    Value* s = global_value(book, "s");
    ASSERT_EQ(array_size(s), 3);
    EXPECT_EQ(text(array_get(s, 0)) + text(array_get(s, 1)) + text(array_get(s, 2)), "zbc");
    Value* u = global_value(book, "u");
    ASSERT_EQ(array_size(u), 2);
    EXPECT_EQ(text(array_get(u, 0)) + text(array_get(u, 1)), "94");
    EXPECT_FALSE(is_array(global_value(book, "x")));
    EXPECT_EQ(text(global_value(book, "x")), "7");
}

TEST_F(CoreTest, CountAndTestsAndTheirStatuses) {
    struct Case {
        int row;
        int argc;
        const char* arg;
        // Each case calls one row with argc arguments. An error status from the primitive jumps to
        // the error label, which exits with 99; otherwise EXIT takes the primitive's result. For
        // example, count of the text "abc" gives -1, and eval of "1 +" takes the label.
        int expect;  // EXIT value, 99 when the error label was taken
    } cases[] = {
        {CoreCount, 1, "abc", -1}, {CoreCount, 0, nullptr, 99},   {CoreIsarray, 1, "1", 0},
        {CoreIsarray, 0, nullptr, 99}, {CoreIsnull, 1, "", 0},    {CoreIsnull, 0, nullptr, 99},
        {CoreEval, 0, nullptr, 99},    {CoreEval, 1, "1 +", 99},
    };
    for (const Case& c : cases) {
        Assembler a;
        if (c.arg) a.push_string(c.arg);
        a.prim(0, c.row, c.argc).op(Op::EXIT);
        // The label starts just after the first EXIT, so it is reached only by the error jump.
        uint32_t label = a.pos();
        a.push_int(99).op(Op::EXIT);
        Book* book = a.finish();
        set_error_label(book, label);
        EXPECT_EQ(run_main(book), c.expect) << "row " << c.row << " argc " << c.argc;
    }
    // isnull of nil is 1, count of a three-element array 3
    Assembler a;
    literal(a, {"1", "2", "3"});
    // count of the three-element array is 3, and isnull of nil is 1, so ARITH_ADD leaves 3 + 1 = 4
    // for EXIT.
    a.prim(0, CoreCount, 1).op(Op::PUSH_NIL).prim(0, CoreIsnull, 1).arith(ARITH_ADD).op(Op::EXIT);
    EXPECT_EQ(run_main(a.finish()), 4);
}

TEST_F(CoreTest, ForeachModes) {
    // foreach over A (3 elements) and B (1 element) with loop variables x and
    // y; counts the rounds.
    auto rounds = [&](int mode) {
        Assembler a;
        a.global("c");
        a.global("A");
        a.global("B");
        a.global("x");
        a.global("y");
        a.global("n");
        // The loop variables are passed as name indexes, not as values, so CoreForeach can bind
        // them by name.
        int32_t x = a.name("x");
        int32_t y = a.name("y");
        // c starts at 0 and is passed on every call as the same variable, so it carries the loop's
        // position from one round to the next.
        a.push_global("c").push_int(0).op(Op::ASSIGN).op(Op::POP);
        a.push_global("n").push_int(0).op(Op::ASSIGN).op(Op::POP);
        a.push_global("A");
        literal(a, {"a1", "a2", "a3"});
        a.op(Op::ASSIGN).op(Op::POP);
        a.push_global("B");
        literal(a, {"b1"});
        a.op(Op::ASSIGN).op(Op::POP);
        a.label("top");
        // Arguments in order: c, then one array/name pair for each loop variable, then the mode,
        // six in all.
        a.push_global("c").push_global("A").push_int(x).push_global("B").push_int(y).push_int(mode);
        // A false result ends the loop. With A holding 3 elements and B holding 1, the expected
        // counts are 1 for mode -3, 3 for -2 and -4, and 2 for mode 2.
        a.prim(0, CoreForeach, 6).jump(Op::JUMP_IF_FALSE, "end");
        a.push_global("n").push_global("n").push_int(1).arith(ARITH_ADD).op(Op::ASSIGN).op(Op::POP);
        a.jump(Op::JUMP, "top");
        a.label("end").push_global("n").op(Op::EXIT);
        return run_main(a.finish());
    };
    EXPECT_EQ(rounds(-3), 1);
    EXPECT_EQ(rounds(-2), 3);
    EXPECT_EQ(rounds(-4), 3);
    EXPECT_EQ(rounds(2), 2);
}

TEST_F(CoreTest, ForeachVariablesAliasElementsUntilFinished) {
    // One round binds x to A[0]; an assignment to x changes A. After the
    // finish call with a single variable (three arguments), x is a copy.
    auto run_with_finish = [&](bool finish, Book** out) {
        Assembler a;
        a.global("c");
        a.global("A");
        a.global("x");
        int32_t x = a.name("x");
        a.push_global("c").push_int(0).op(Op::ASSIGN).op(Op::POP);
        a.push_global("A");
        literal(a, {"a1", "a2"});
        a.op(Op::ASSIGN).op(Op::POP);
        // Exactly one round in mode -2 binds x to A[0].
        a.push_global("c").push_global("A").push_int(x).push_int(-2).prim(0, CoreForeach, 4).op(Op::POP);
        // The finish call takes mode -1 and only c and a single name.
        if (finish) a.push_global("c").push_int(x).push_int(-1).prim(0, CoreForeach, 3).op(Op::POP);
        a.push_global("x").push_string("changed").op(Op::ASSIGN).op(Op::POP).op(Op::HALT);
        *out = a.finish();
        return run_main(*out);
    };
    Book* book = nullptr;
    ASSERT_EQ(run_with_finish(false, &book), 0);
    // Without the finish call, x still aliases A[0], so the assignment rewrote the array.
    EXPECT_EQ(text(array_get(global_value(book, "A"), 0)), "changed");
    ASSERT_EQ(run_with_finish(true, &book), 0);
    EXPECT_EQ(text(array_get(global_value(book, "A"), 0)), "a1");
    // After the finish call, A keeps "a1" and only x holds the new text.
    EXPECT_EQ(text(global_value(book, "x")), "changed");
}

TEST_F(CoreTest, ForeachMissingVariableIsAnErrorStatus) {
    Assembler a;
    a.global("c");
    // "nowhere" is a name index for a variable that was never declared, so binding fails, the
    // error label is taken, and the log names the variable.
    a.push_global("c").op(Op::PUSH_NIL).push_int(a.name("nowhere")).push_int(-2).prim(0, CoreForeach, 4);
    a.op(Op::EXIT);
    uint32_t label = a.pos();
    a.push_int(99).op(Op::EXIT);
    Book* book = a.finish();
    set_error_label(book, label);
    EXPECT_EQ(run_main(book), 99);
    EXPECT_TRUE(logged("global variable not found(nowhere)")) << log.text;
}

TEST_F(CoreTest, ArgumentsOfTheCallingFunction) {
    // f(a, b, c) called with "p": argcount 1, arg(0) "p", arg(2) the nil made
    // for c, arg(5) null, arg() an array of copies, arg(0, 1) descends.
    Assembler a;
    a.global("count");
    a.global("all");
    a.global("third");
    a.global("deep");
    a.push_string("p");
    literal(a, {"q0", "q1"});
    // f gets two arguments, "p" and the array [q0, q1]; EXIT takes the value f returns.
    a.call("f", 2).op(Op::EXIT);
    a.function("f", {"a", "b", "c"});
    a.op(Op::ENTER, 0);
    a.push_global("count").prim(0, CoreArgcount, 0).op(Op::ASSIGN).op(Op::POP);
    a.push_global("all").prim(0, CoreArg, 0).op(Op::ASSIGN).op(Op::POP);
    // arg(2) is the parameter c, which was not passed and holds nil.
    a.push_global("third").push_int(2).prim(0, CoreArg, 1).op(Op::ASSIGN).op(Op::POP);
    // arg(1, 1) descends into element 1 of the second argument: "q1".
    a.push_global("deep").push_int(1).push_int(1).prim(0, CoreArg, 2).op(Op::ASSIGN).op(Op::POP);
    // arg(5) lies past the parameters and gives null, so isnull returns 1, which becomes f's
    // result and then the exit status.
    a.push_int(5).prim(0, CoreArg, 1).prim(0, CoreIsnull, 1).op(Op::RETURN);
    Book* book = a.finish();
    EXPECT_EQ(run_main(book), 1);
    EXPECT_EQ(text(global_value(book, "count")), "2");
    EXPECT_EQ(array_size(global_value(book, "all")), 2);
    EXPECT_TRUE(is_nil(global_value(book, "third")));
    EXPECT_EQ(text(global_value(book, "deep")), "q1");
}

TEST_F(CoreTest, SystemVariables) {
    Assembler a;
    a.global("t");
    a.global("line");
    a.global("err");
    // CoreTrace + 1 is the assigning form that sets the level to 4; CoreTrace then reads it back
    // into t.
    a.push_global("t").push_int(4).prim(0, CoreTrace + 1, 1).op(Op::POP).prim(0, CoreTrace, 0).op(Op::ASSIGN);
    a.op(Op::POP).line(7);
    a.push_global("line").prim(0, CoreLine, 0).op(Op::ASSIGN).op(Op::POP).line(8);
    a.push_global("err").prim(0, CoreError, 0).op(Op::ASSIGN).op(Op::POP);
    // The assigning form of CoreEnv stores v1 in the environment that the CORE context's env_get
    // later reads.
    a.push_string("OX_CORE_TEST_VAR").push_string("v1").prim(0, CoreEnv + 1, 2).op(Op::POP);
    a.push_string("ox_core_test_var").prim(0, CoreEnv, 1).op(Op::EXIT);
    Book* book = a.finish();
    // Preset so that CoreError has a known status, 12, to report.
    vm->last_status = 12;
    EXPECT_EQ(run_main(book), 0);  // "v1" reads as 0
    EXPECT_EQ(trace_level(), 4);
    // Restores level 1 so the 4 does not carry into later tests.
    set_trace_level(1);
    EXPECT_EQ(text(global_value(book, "t")), "4");
    EXPECT_EQ(text(global_value(book, "line")), "8");
    EXPECT_EQ(text(global_value(book, "err")), "12");
    LibContext* c = vm->libraries[0];
    EXPECT_STREQ(c->env_get(c, "OX_CORE_TEST_VAR"), "v1");
}

TEST_F(CoreTest, TraceoutByNumber) {
    Assembler a;
    a.push_string("2").prim(0, CoreTraceout + 1, 1).op(Op::POP);
    // After "2" is assigned, reading traceout yields "STDERR", so SOP_SEQ gives 1 as the exit
    // status.
    a.prim(0, CoreTraceout, 0).push_string("STDERR").string_op(SOP_SEQ).op(Op::EXIT);
    Book* book = a.finish();
    EXPECT_EQ(run_main(book), 1);
    // Points logging back to the captured stream, since traceout redirected it.
    log_set_stream(&log.stream);
}

TEST_F(CoreTest, BookLoadingWithoutALoader) {
    Assembler a;
    a.push_string("nothere").prim(0, CoreLoadbook, 1);
    // The text has leading blanks and an extra word; the second log message carries no file name.
    a.push_string("  nothere more").prim(0, CoreInclude, 1).arith(ARITH_ADD);
    a.push_string("nothere").prim(0, CoreLock, 1).op(Op::POP);
    a.op(Op::EXIT);
    // Trace level 2 is set before the run so that both loading failures reach the log.
    set_trace_level(2);
    EXPECT_EQ(run_main(a.finish()), -1);
    EXPECT_TRUE(logged("loading external file \"nothere\" failed.")) << log.text;
    EXPECT_TRUE(logged("loading external file failed."));
}

TEST_F(CoreTest, KeysAndRunGc) {
    Value* r = result_of([](Assembler& a) {
        a.push_string("k1").push_int(1).push_string("k2").push_int(2).prim(0, CoreLitassoc, 4);
        a.prim(0, CoreRunGc, 0).op(Op::POP);
        a.prim(0, CoreKeys, 1);
    });
    ASSERT_EQ(array_size(r), 2);
    std::string both = text(array_get(r, 0)) + "," + text(array_get(r, 1));
    // The order of the keys is not fixed, so either order is accepted.
    EXPECT_TRUE(both == "k1,k2" || both == "k2,k1") << both;
}

}  // namespace
}  // namespace oxtest
