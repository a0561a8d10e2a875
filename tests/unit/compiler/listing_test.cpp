// Code-generation tests: the instruction sequences of expressions, updates,
// control structures and declarations, compared as listings.
#include "compiler_fixture.h"

#include "books/line_table.h"

#include <algorithm>
#include <cstdio>

namespace oxtest {
namespace {

using Ops = std::vector<std::string>;

class Listing : public CompilerTest {
protected:
    // The code of `source` without the closing PUSH_INT 0, RETURN of the
    // main code (checked once, in MainCodeEnds).
    Ops body(const std::string& source) {
        // Compiles through the fixture, which keeps the unit alive in units_, so the reference
        // stays valid while the test runs.
        Compiled& c = compile(source);
        // A failed compile is reported but not fatal; the listing is still returned, so a broken
        // source shows up as a mismatch with the expected ops as well.
        EXPECT_TRUE(c.ok()) << source << "\n" << c.diagnostics;
        Ops ops = c.ops();
        // Drops the last two entries unconditionally, on the assumption that they are the PUSH_INT
        // 0, RETURN pair. A listing shorter than two entries is returned as is.
        if (ops.size() >= 2) ops.resize(ops.size() - 2);
        return ops;
    }
};

TEST_F(Listing, MainCodeEnds) {
    Compiled& c = compile("");
    ASSERT_TRUE(c.ok());
    // The empty program is exactly the 6-byte epilogue: PUSH_INT 0 (5 bytes) and RETURN (1 byte).
    // Other tests use that size, for example code_length - 6 as the main code's end.
    EXPECT_EQ(c.ops(), (Ops{"PUSH_INT 0", "RETURN"}));
}

TEST_F(Listing, InterpolatedLiteral) {
    // The literal is split at the interpolation. The text before it is pushed as a string, the
    // expression's source text goes to CORE.eval as a string, and each piece is joined with
    // CONCAT. A trailing empty string is still concatenated when nothing follows the
    // interpolation.
    EXPECT_EQ(body("n = 2\nx = 'Total: ${n * 2}'\n"),
              (Ops{"PUSH_INT 2", "PUSH_NAME n", "ASSIGN_REV", "POP",
                   "PUSH_STRING \"Total: \"", "PUSH_STRING \"n * 2\"", "CALL_PRIM CORE.eval 1",
                   "STRING_OP CONCAT", "PUSH_STRING \"\"", "STRING_OP CONCAT",
                   "PUSH_NAME x", "ASSIGN_REV", "POP"}));
}

TEST_F(Listing, StringChains) {
    // two adjacent literals, then a chain with two interpolations
    EXPECT_EQ(body("x = 'ab' 'cd'\n"),
              (Ops{"PUSH_STRING \"ab\"", "PUSH_STRING \"cd\"", "STRING_OP CONCAT", "PUSH_NAME x", "ASSIGN_REV",
                   "POP"}));
    // A literal that starts with an interpolation still begins with an empty string, so every
    // piece, including the first, is joined by a CONCAT.
    EXPECT_EQ(body("x = \"${a}-${b}\"\n"),
              (Ops{"PUSH_STRING \"\"", "PUSH_STRING \"a\"", "CALL_PRIM CORE.eval 1", "STRING_OP CONCAT",
                   "PUSH_STRING \"-\"", "STRING_OP CONCAT", "PUSH_STRING \"b\"", "CALL_PRIM CORE.eval 1",
                   "STRING_OP CONCAT", "PUSH_STRING \"\"", "STRING_OP CONCAT", "PUSH_NAME x", "ASSIGN_REV",
                   "POP"}));
    // a literal used twice is entered twice
    Compiled& c = compile("a = 'same'\nb = 'same'\n");
    // The string table does not merge equal literals: two occurrences of 'same' give a count of 2.
    EXPECT_EQ(c.book->strings.count, 2);
}

TEST_F(Listing, NameUpdates) {
    // Postfix x++ first pushes x + 0 as the expression's value, then computes x + 1 and assigns
    // it. The assignment's copy and the kept value each need a POP, hence the double POP at the
    // end.
    EXPECT_EQ(body("x = 1\nx++\n"),
              (Ops{"PUSH_INT 1", "PUSH_NAME x", "ASSIGN_REV", "POP",
                   "PUSH_NAME x", "PUSH_INT 0", "ARITH ADD", "PUSH_NAME x", "PUSH_INT 1", "ARITH ADD",
                   "PUSH_NAME x", "ASSIGN_REV", "POP", "POP"}));
    // Index 9 is the operator of the x + 1 step: four ops for the first line, then PUSH_NAME x,
    // PUSH_INT 0, ARITH ADD, PUSH_NAME x, PUSH_INT 1.
    EXPECT_EQ(body("x = 1\nx--\n").at(9), "ARITH SUB");
    // Prefix forms push the constant before the name. Addition is commutative, so no SWAP is
    // needed.
    EXPECT_EQ(body("x = 1\n++x\n"),
              (Ops{"PUSH_INT 1", "PUSH_NAME x", "ASSIGN_REV", "POP",
                   "PUSH_INT 1", "PUSH_NAME x", "ARITH ADD", "PUSH_NAME x", "ASSIGN_REV", "POP"}));
    // With 1 pushed before x, the SWAP puts x below 1 so that SUB computes x - 1 rather than 1 -
    // x.
    EXPECT_EQ(body("x = 1\n--x\n"),
              (Ops{"PUSH_INT 1", "PUSH_NAME x", "ASSIGN_REV", "POP",
                   "PUSH_INT 1", "PUSH_NAME x", "SWAP", "ARITH SUB", "PUSH_NAME x", "ASSIGN_REV", "POP"}));
    // Compound assignment pushes the right operand first, then the name. ADD needs no reordering,
    // while /= below needs a SWAP to compute x / 2.
    EXPECT_EQ(body("x = 1\nx += 2\n"),
              (Ops{"PUSH_INT 1", "PUSH_NAME x", "ASSIGN_REV", "POP",
                   "PUSH_INT 2", "PUSH_NAME x", "ARITH ADD", "PUSH_NAME x", "ASSIGN_REV", "POP"}));
    EXPECT_EQ(body("x = 1\nx /= 2\n"),
              (Ops{"PUSH_INT 1", "PUSH_NAME x", "ASSIGN_REV", "POP",
                   "PUSH_INT 2", "PUSH_NAME x", "SWAP", "ARITH DIV", "PUSH_NAME x", "ASSIGN_REV", "POP"}));
}

TEST_F(Listing, LogicalOperatorsShortCircuit) {
    Compiled& c = compile("c = a and b\n");
    // Byte offsets show the sizes: PUSH_NAME 3, DUP 1, JUMP_IF_FALSE 5, COMPARE 2. DUP keeps a
    // copy of a, so when a is false the jump to 0014 leaves that copy as the result. Otherwise b
    // is pushed and combined with AND.
    EXPECT_EQ(c.code(),
              "0000  PUSH_NAME        a\n"
              "0003  DUP\n"
              "0004  JUMP_IF_FALSE    -> 0014\n"
              "0009  PUSH_NAME        b\n"
              "0012  COMPARE          AND\n"
              "0014  PUSH_NAME        c\n"
              "0017  ASSIGN_REV\n"
              "0018  POP\n"
              "0019  PUSH_INT         0\n"
              "0024  RETURN\n");
    // The or form mirrors and, using JUMP_IF_TRUE. The offsets match, so the target is again 0014.
    EXPECT_EQ(body("c = a or b\n"),
              (Ops{"PUSH_NAME a", "DUP", "JUMP_IF_TRUE -> 0014", "PUSH_NAME b", "COMPARE OR", "PUSH_NAME c",
                   "ASSIGN_REV", "POP"}));
}

TEST_F(Listing, Precedence) {
    // a or b and c is (a or b) and c: the "and" comes last
    Ops ops = body("x = a or b and c\n");
    // The last four ops are the operator, PUSH_NAME x, ASSIGN_REV and POP. The AND therefore
    // applies to the result of a or b.
    EXPECT_EQ(ops.at(ops.size() - 4), "COMPARE AND");
    // 1 + 2 & 3 is (1 + 2) & 3; a & b == c is (a & b) == c
    EXPECT_EQ(body("x = 1 + 2 & 3\n"),
              (Ops{"PUSH_INT 1", "PUSH_INT 2", "ARITH ADD", "PUSH_INT 3", "STRING_OP CONCAT", "PUSH_NAME x",
                   "ASSIGN_REV", "POP"}));
    EXPECT_EQ(body("x = 1 & 2 == 3\n"),
              (Ops{"PUSH_INT 1", "PUSH_INT 2", "STRING_OP CONCAT", "PUSH_INT 3", "COMPARE EQ", "PUSH_NAME x",
                   "ASSIGN_REV", "POP"}));
    // -2 * 3 negates the 2; not a == b is (not a) == b
    EXPECT_EQ(body("x = -2 * 3\n"),
              (Ops{"PUSH_INT 2", "PUSH_INT 0", "SWAP", "ARITH SUB", "PUSH_INT 3", "ARITH MUL", "PUSH_NAME x",
                   "ASSIGN_REV", "POP"}));
    // The not operator applies only to 1, before the comparison.
    EXPECT_EQ(body("x = not 1 == 2\n"),
              (Ops{"PUSH_INT 1", "UNARY NOT", "PUSH_INT 2", "COMPARE EQ", "PUSH_NAME x", "ASSIGN_REV", "POP"}));
    // a = b = 3 assigns 3 to b, then to a
    EXPECT_EQ(body("a = b = 3\n"),
              (Ops{"PUSH_INT 3", "PUSH_NAME b", "ASSIGN_REV", "PUSH_NAME a", "ASSIGN_REV", "POP"}));
}

TEST_F(Listing, Operators) {
    struct {
        const char* op;
        const char* code;
    } table[] = {
        {"-", "ARITH SUB"},         {"*", "ARITH MUL"},         {"/", "ARITH DIV"},
        {"%", "ARITH MOD"},         {"!=", "COMPARE NE"},       {"<", "COMPARE LT"},
        {"<=", "COMPARE LE"},       {">", "COMPARE GT"},        {">=", "COMPARE GE"},
        {"eq", "STRING_OP SEQ"},    {"ne", "STRING_OP SNE"},    {"lt", "STRING_OP SLT"},
        {"le", "STRING_OP SLE"},    {"gt", "STRING_OP SGT"},    {"ge", "STRING_OP SGE"},
        {"like", "STRING_OP LIKE"}, {"match", "STRING_OP MATCH"},
    };
    // Each row is compiled as x = 1 <op> 2, and the operator's position between the operands is
    // checked. Word operators such as eq and like map to STRING_OP rather than COMPARE.
    for (auto& row : table) {
        std::string src = std::string("x = 1 ") + row.op + " 2\n";
        EXPECT_EQ(body(src), (Ops{"PUSH_INT 1", "PUSH_INT 2", row.code, "PUSH_NAME x", "ASSIGN_REV", "POP"}))
            << row.op;
    }
}

TEST_F(Listing, Literals) {
    // Non-integer numbers use PUSH_DOUBLE.
    EXPECT_EQ(body("x = 1.5\n"), (Ops{"PUSH_DOUBLE 1.5", "PUSH_NAME x", "ASSIGN_REV", "POP"}));
    // An array literal pushes each element in order and passes the element count to CORE.litarray.
    EXPECT_EQ(body("x = {1, 'a'}\n"),
              (Ops{"PUSH_INT 1", "PUSH_STRING \"a\"", "CALL_PRIM CORE.litarray 2", "PUSH_NAME x", "ASSIGN_REV",
                   "POP"}));
    // The colon form {3 : 0} goes to CORE.litarray2 with its two values.
    EXPECT_EQ(body("x = {3 : 0}\n"),
              (Ops{"PUSH_INT 3", "PUSH_INT 0", "CALL_PRIM CORE.litarray2 2", "PUSH_NAME x", "ASSIGN_REV", "POP"}));
    // An associative literal pushes key and value alternately; two pairs give four arguments to
    // CORE.litassoc.
    EXPECT_EQ(body("x = {'a' => 1, 'b' => 2}\n"),
              (Ops{"PUSH_STRING \"a\"", "PUSH_INT 1", "PUSH_STRING \"b\"", "PUSH_INT 2",
                   "CALL_PRIM CORE.litassoc 4", "PUSH_NAME x", "ASSIGN_REV", "POP"}));
}

TEST_F(Listing, Elements) {
    // reading an element sets the element-read flag: NOP_HOOK before the POP
    EXPECT_EQ(body("a = {1}\na[0]\n").back(), "POP");
    // Each subscript pushes the index first. A chained subscript pushes the next index and SWAPs
    // it under the previous ELEMENT's result before the next ELEMENT.
    EXPECT_EQ(body("a = {1}\nx = a[0][1]\n"),
              (Ops{"PUSH_INT 1", "CALL_PRIM CORE.litarray 1", "PUSH_NAME a", "ASSIGN_REV", "POP",
                   "PUSH_INT 0", "PUSH_NAME a", "ELEMENT", "PUSH_INT 1", "SWAP", "ELEMENT", "PUSH_NAME x",
                   "ASSIGN_REV", "NOP_HOOK", "POP"}));
    // Element assignment uses ASSIGN, with the target pushed before the value, instead of
    // ASSIGN_REV.
    EXPECT_EQ(body("a = 0\na[1] = 2\n"),
              (Ops{"PUSH_INT 0", "PUSH_NAME a", "ASSIGN_REV", "POP", "PUSH_INT 1", "PUSH_NAME a", "ELEMENT",
                   "PUSH_INT 2", "ASSIGN", "NOP_HOOK", "POP"}));
    // DUP copies the element target; adding 0 gives the old value as the result. SWAP and a second
    // DUP bring the target back up to compute the incremented value for ASSIGN.
    EXPECT_EQ(body("a = 0\na[1]++\n"),
              (Ops{"PUSH_INT 0", "PUSH_NAME a", "ASSIGN_REV", "POP", "PUSH_INT 1", "PUSH_NAME a", "ELEMENT",
                   "DUP", "PUSH_INT 0", "ARITH ADD", "SWAP", "DUP", "PUSH_INT 1", "ARITH ADD", "ASSIGN", "POP",
                   "NOP_HOOK", "POP"}));
    // Prefix decrement and -= share one shape: duplicate the element target, push the operand,
    // SUB, ASSIGN.
    EXPECT_EQ(body("a = 0\n--a[1]\n"),
              (Ops{"PUSH_INT 0", "PUSH_NAME a", "ASSIGN_REV", "POP", "PUSH_INT 1", "PUSH_NAME a", "ELEMENT",
                   "DUP", "PUSH_INT 1", "ARITH SUB", "ASSIGN", "NOP_HOOK", "POP"}));
    EXPECT_EQ(body("a = 0\na[1] -= 5\n"),
              (Ops{"PUSH_INT 0", "PUSH_NAME a", "ASSIGN_REV", "POP", "PUSH_INT 1", "PUSH_NAME a", "ELEMENT",
                   "DUP", "PUSH_INT 5", "ARITH SUB", "ASSIGN", "NOP_HOOK", "POP"}));
}

TEST_F(Listing, ExternalReferences) {
    // A dotted name loads the book named by the variable's value through CORE.loadbook. The member
    // then becomes a PUSH_EXTERN_VAR that is assigned with ASSIGN.
    EXPECT_EQ(body("x = 'lib'\nx.y = 3\n"),
              (Ops{"PUSH_STRING \"lib\"", "PUSH_NAME x", "ASSIGN_REV", "POP", "PUSH_NAME x",
                   "CALL_PRIM CORE.loadbook 1", "PUSH_EXTERN_VAR y", "PUSH_INT 3", "ASSIGN", "POP"}));
    // Each argument is pushed and SWAPped under the loaded book, so the book stays on top for
    // CALL_EXTERN with the argument count.
    EXPECT_EQ(body("x = 'lib'\nx.f(1, 2)\n"),
              (Ops{"PUSH_STRING \"lib\"", "PUSH_NAME x", "ASSIGN_REV", "POP", "PUSH_NAME x",
                   "CALL_PRIM CORE.loadbook 1", "PUSH_INT 1", "SWAP", "PUSH_INT 2", "SWAP", "CALL_EXTERN f 2",
                   "POP"}));
    // A string literal can stand directly as the book name before the dot.
    EXPECT_EQ(body("v = 'lib/util'.total\n"),
              (Ops{"PUSH_STRING \"lib/util\"", "CALL_PRIM CORE.loadbook 1", "PUSH_EXTERN_VAR total",
                   "PUSH_NAME v", "ASSIGN_REV", "POP"}));
    // The postfix update of an external variable uses DUP and BURY to keep both the old value and
    // the target reachable. Two POPs then drop the assignment copy and the kept value.
    EXPECT_EQ(body("'b'.n++\n"),
              (Ops{"PUSH_STRING \"b\"", "CALL_PRIM CORE.loadbook 1", "PUSH_EXTERN_VAR n", "PUSH_INT 1", "SWAP",
                   "DUP", "DUP", "PUSH_INT 0", "ARITH ADD", "BURY 3", "BURY 2", "ARITH ADD", "ASSIGN", "POP",
                   "POP"}));
    // Compound assignment on an external variable reorders operand and target with SWAP, DUP and
    // BURY before SUB and ASSIGN.
    EXPECT_EQ(body("'b'.n -= 2\n"),
              (Ops{"PUSH_STRING \"b\"", "CALL_PRIM CORE.loadbook 1", "PUSH_EXTERN_VAR n", "PUSH_INT 2", "SWAP",
                   "DUP", "BURY 2", "SWAP", "ARITH SUB", "ASSIGN", "POP"}));
    // A subscripted external variable has its index SWAPped under the variable before ELEMENT.
    EXPECT_EQ(body("'b'.a[1] = 0\n"),
              (Ops{"PUSH_STRING \"b\"", "CALL_PRIM CORE.loadbook 1", "PUSH_EXTERN_VAR a", "PUSH_INT 1", "SWAP",
                   "ELEMENT", "PUSH_INT 0", "ASSIGN", "POP"}));
}

TEST_F(Listing, SystemVariables) {
    // TRACE is a system variable of CORE with a setter row after it (the
    // listing shows the setter under its getter's name)
    EXPECT_EQ(body("x = TRACE\nTRACE = 2\nTRACE++\n"),
              (Ops{"CALL_PRIM CORE.TRACE 0", "PUSH_NAME x", "ASSIGN_REV", "POP",
                   "PUSH_INT 2", "CALL_PRIM CORE.TRACE 1", "POP",
                   "CALL_PRIM CORE.TRACE 0", "CALL_PRIM CORE.TRACE 0", "PUSH_INT 1", "ARITH ADD",
                   "CALL_PRIM CORE.TRACE 1", "POP", "POP"}));
    // The compound form reads with the getter and SWAPs so that SUB computes TRACE - 2, then
    // writes with the 1-argument call.
    EXPECT_EQ(body("TRACE -= 2\n"),
              (Ops{"PUSH_INT 2", "CALL_PRIM CORE.TRACE 0", "SWAP", "ARITH SUB", "CALL_PRIM CORE.TRACE 1", "POP"}));
    // subscripted system variables keep their subscripts as arguments; the
    // update forms copy them for the getter (ENV has no setter row, so its
    // getter row receives the assignment too)
    EXPECT_EQ(body("++ENV['A']\n"),
              (Ops{"PUSH_STRING \"A\"", "DUP", "PUSH_INT 1", "SWAP", "CALL_PRIM CORE.ENV 1", "ARITH ADD",
                   "CALL_PRIM CORE.ENV 2", "POP"}));
    // With two subscripts, DUP_N 2 copies both: the getter takes 2 arguments and the setter takes
    // 3.
    EXPECT_EQ(body("ENV['A']['B'] -= 2\n"),
              (Ops{"PUSH_STRING \"A\"", "PUSH_STRING \"B\"", "DUP_N 2", "CALL_PRIM CORE.ENV 2", "PUSH_INT 2",
                   "ARITH SUB", "CALL_PRIM CORE.ENV 3", "POP"}));
    // The postfix form reads the element once for the kept result (+ 0) and again for the
    // decrement. The setter's own result is POPped before x is assigned.
    EXPECT_EQ(body("x = ENV['A']--\n"),
              (Ops{"PUSH_STRING \"A\"", "DUP", "CALL_PRIM CORE.ENV 1", "PUSH_INT 0", "ARITH ADD", "SWAP", "DUP",
                   "CALL_PRIM CORE.ENV 1", "PUSH_INT 1", "ARITH SUB", "CALL_PRIM CORE.ENV 2", "POP", "PUSH_NAME x",
                   "ASSIGN_REV", "POP"}));
    // Plain assignment needs no getter call: subscript, value, then a 2-argument call.
    EXPECT_EQ(body("ENV['A'] = 1\n"),
              (Ops{"PUSH_STRING \"A\"", "PUSH_INT 1", "CALL_PRIM CORE.ENV 2", "POP"}));
    // ENV is subscripted: the subscript is the getter's argument
    EXPECT_EQ(body("x = ENV['HOME']\n"),
              (Ops{"PUSH_STRING \"HOME\"", "CALL_PRIM CORE.ENV 1", "PUSH_NAME x", "ASSIGN_REV", "POP"}));
}

TEST_F(Listing, CallsAndPrimitives) {
    // A user function call pushes its arguments and uses CALL with the count; the unused result is
    // POPped.
    EXPECT_EQ(body("f(1, 2)\n"), (Ops{"PUSH_INT 1", "PUSH_INT 2", "CALL f 2", "POP"}));
    // A known primitive name such as count compiles to CALL_PRIM instead of CALL.
    EXPECT_EQ(body("n = count({1})\n"),
              (Ops{"PUSH_INT 1", "CALL_PRIM CORE.litarray 1", "CALL_PRIM CORE.count 1", "PUSH_NAME n",
                   "ASSIGN_REV", "POP"}));
    // The rest of the vprint line, words and space included, becomes one string argument.
    EXPECT_EQ(body("vprint a b\n"), (Ops{"PUSH_STRING \"a b\"", "CALL_PRIM CORE.vprint 1", "POP"}));
}

TEST_F(Listing, SimpleStatements) {
    // A bare exit emits HALT; exit with a value pushes it and emits EXIT.
    EXPECT_EQ(body("exit\n"), (Ops{"HALT"}));
    EXPECT_EQ(body("exit 3\n"), (Ops{"PUSH_INT 3", "EXIT"}));
    EXPECT_EQ(body("debugger\n"), (Ops{"BREAK"}));
    // A bare return at top level pushes 0 before RETURN.
    EXPECT_EQ(body("return\n"), (Ops{"PUSH_INT 0", "RETURN"}));
    EXPECT_EQ(body("return 5\n"), (Ops{"PUSH_INT 5", "RETURN"}));
}

TEST_F(Listing, IfElseIfChain) {
    Compiled& c = compile("if x == 1\nvprint one\nelse x == 2\nvprint two\nelse\nvprint other\nendif\n");
    ASSERT_TRUE(c.ok()) << c.diagnostics;
    // Each branch ends with a JUMP to the next branch's own exit JUMP (0024 to 0053), which then
    // goes to the end at 0067. Branch exits thus form a chain rather than all targeting the end
    // directly.
    EXPECT_EQ(c.code(),
              "0000  PUSH_NAME        x\n"
              "0003  PUSH_INT         1\n"
              "0008  COMPARE          EQ\n"
              "0010  JUMP_IF_FALSE    -> 0029\n"   // to the first else section
              "0015  PUSH_STRING      \"one\"\n"
              "0018  CALL_PRIM        CORE.vprint 1\n"
              "0023  POP\n"
              "0024  JUMP             -> 0053\n"   // through the next branch end
              "0029  PUSH_NAME        x\n"
              "0032  PUSH_INT         2\n"
              "0037  COMPARE          EQ\n"
              "0039  JUMP_IF_FALSE    -> 0058\n"
              "0044  PUSH_STRING      \"two\"\n"
              "0047  CALL_PRIM        CORE.vprint 1\n"
              "0052  POP\n"
              "0053  JUMP             -> 0067\n"
              "0058  PUSH_STRING      \"other\"\n"
              "0061  CALL_PRIM        CORE.vprint 1\n"
              "0066  POP\n"
              "0067  PUSH_INT         0\n"
              "0072  RETURN\n");
    // without else the condition jumps to the end
    EXPECT_EQ(body("if 1\nendif\n"), (Ops{"PUSH_INT 1", "JUMP_IF_FALSE -> 0010"}));
    // a final else-if: its condition jump goes to the end too
    EXPECT_EQ(body("if 1\nelse 2\nendif\n"),
              (Ops{"PUSH_INT 1", "JUMP_IF_FALSE -> 0015", "JUMP -> 0025", "PUSH_INT 2", "JUMP_IF_FALSE -> 0025"}));
}

TEST_F(Listing, Loop) {
    // Layout: the init, the condition at 0010, a jump into the body at 0050 or out to 0060, the
    // step at 0030 jumping back to the condition, then the body. Both continue and endloop jump to
    // the step.
    EXPECT_EQ(body("loop i = 0; i < 3; i += 1\ncontinue\nendloop\n"),
              (Ops{"PUSH_INT 0", "PUSH_NAME i", "ASSIGN_REV", "POP",                  // init
                   "PUSH_NAME i", "PUSH_INT 3", "COMPARE LT",                          // 0010 condition
                   "JUMP_IF_TRUE -> 0050", "JUMP -> 0060",                             // body / exit
                   "PUSH_INT 1", "PUSH_NAME i", "ARITH ADD", "PUSH_NAME i", "ASSIGN_REV", "POP",  // 0030 step
                   "JUMP -> 0010",
                   "JUMP -> 0030",                                                     // continue: to the step
                   "JUMP -> 0030"}));                                                  // endloop
    // With an empty init and step, each becomes a 1-byte NOP and the missing condition becomes
    // PUSH_INT 1. Traced: NOP at 0, condition at 0001, the jumps at 0006 and 0011, the step at
    // 0016, the body at 0022, and the exit at 0032.
    EXPECT_EQ(body("loop ; ;\nbreak\nendloop\n"),
              (Ops{"NOP", "PUSH_INT 1", "JUMP_IF_TRUE -> 0022", "JUMP -> 0032", "NOP", "JUMP -> 0001",
                   "JUMP -> 0032", "JUMP -> 0016"}));
}

TEST_F(Listing, ForeachWithBreak) {
    Compiled& c = compile("foreach v in a\nif v == 2\nbreak\nendif\nendfor\n");
    ASSERT_TRUE(c.ok()) << c.diagnostics;
    // The loop variable is passed to CORE.foreach as its name id, so the expected text is built
    // from the id looked up in the compiled book.
    int32_t v = name_find_text(c.book, "v");
    std::string vid = std::to_string(v);
    // The hidden counter #i1 is set to 0 with ASSIGN, and the loop top at 0010 calls foreach with
    // 4 arguments (counter, array, name id, -2). Break first makes the 3-argument release call,
    // POPs it, then jumps to the loop's exit at 0082.
    EXPECT_EQ(c.ops(),
              (Ops{"PUSH_NAME #i1", "PUSH_INT 0", "ASSIGN", "POP",
                   "PUSH_NAME #i1", "PUSH_NAME a", "PUSH_INT " + vid, "PUSH_INT -2",       // 0010 loop top
                   "CALL_PRIM CORE.foreach 4", "JUMP_IF_FALSE -> 0082",
                   "PUSH_NAME v", "PUSH_INT 2", "COMPARE EQ", "JUMP_IF_FALSE -> 0077",
                   "PUSH_INT 2147483647", "PUSH_INT " + vid, "PUSH_INT -1", "CALL_PRIM CORE.foreach 3", "POP",
                   "JUMP -> 0082",
                   "JUMP -> 0010",
                   "PUSH_INT 0", "RETURN"}));
}

TEST_F(Listing, ForeachTwoBindingsOptionContinue) {
    Ops ops = body("foreach k in a, v in b ; 5\ncontinue\nendfor\n");
    // Skipping the first four ops drops the counter initialisation. Each binding adds an array and
    // a name id, and the option 5 follows them, giving 6 arguments.
    EXPECT_EQ((Ops(ops.begin() + 4, ops.end())),
              (Ops{"PUSH_NAME #i1", "PUSH_NAME a", "PUSH_INT " + std::to_string(name_find_text(units_.back()->book, "k")),
                   "PUSH_NAME b", "PUSH_INT " + std::to_string(name_find_text(units_.back()->book, "v")),
                   "PUSH_INT 5", "CALL_PRIM CORE.foreach 6", "JUMP_IF_FALSE -> 0054",
                   "JUMP -> 0010",    // continue: back to the loop top
                   "JUMP -> 0010"}));
}

TEST_F(Listing, BreakCounts) {
    // break 1 leaves the inner loop, break 2 both, releasing each foreach left
    Ops inner = body("foreach a in x\nforeach b in y\nbreak 1\nendfor\nendfor\n");
    Ops both = body("foreach a in x\nforeach b in y\nbreak 2\nendfor\nendfor\n");
    // Counts the release calls by their first pushed value, 2147483647, which appears only in the
    // release sequence.
    auto releases = [](const Ops& ops) {
        int n = 0;
        for (const std::string& s : ops) n += s == "PUSH_INT 2147483647";
        return n;
    };
    EXPECT_EQ(releases(inner), 1);
    EXPECT_EQ(releases(both), 2);
    // a count beyond the depth leaves every loop: the jump lands on the
    // main code's end
    Compiled& c = compile("loop ; ;\nloop ; ;\nbreak 5\nendloop\nendloop\n");
    ASSERT_TRUE(c.ok()) << c.diagnostics;
    char target[32];
    // The main code's end is code_length minus the 6-byte PUSH_INT 0, RETURN epilogue, formatted
    // like the listing's jump target.
    std::snprintf(target, sizeof target, "JUMP -> %04d", c.book->code_length - 6);
    Ops ops = c.ops();
    EXPECT_NE(std::find(ops.begin(), ops.end(), target), ops.end()) << c.code();
}

TEST_F(Listing, GotoLaterLabel) {
    Compiled& c = compile("goto done\nx = 1\ndone:\nvprint end\n");
    ASSERT_TRUE(c.ok()) << c.diagnostics;
    // A forward goto is emitted as a JUMP whose target is later patched to the label: 5 + 5 + 3 +
    // 1 + 1 = 0015.
    EXPECT_EQ(c.ops(),
              (Ops{"JUMP -> 0015", "PUSH_INT 1", "PUSH_NAME x", "ASSIGN_REV", "POP",
                   "PUSH_STRING \"end\"", "CALL_PRIM CORE.vprint 1", "POP", "PUSH_INT 0", "RETURN"}));
}

TEST_F(Listing, GotoOutOfForeachGoesThroughReleaseStub) {
    // The goto leaves both foreach loops: it jumps to a stub after the main
    // code's end that releases the inner loop, then the outer one, and then
    // jumps to the label. The goto that stays inside the inner loop and the
    // one that leaves only a `loop` keep their direct jumps.
    Compiled& c = compile("foreach a in x\nforeach b in y\ngoto out\ngoto stay\nstay:\nendfor\nendfor\n"
                          "loop ; ;\ngoto out\nendloop\nout:\n");
    ASSERT_TRUE(c.ok()) << c.diagnostics;
    std::string a = std::to_string(name_find_text(c.book, "a"));
    std::string b = std::to_string(name_find_text(c.book, "b"));
    // The label out is at 0124, and the epilogue ends at 0130, where the stub begins. The stub
    // releases b's loop, then a's, each with a 3-argument call, before jumping to 0124.
    EXPECT_EQ(c.ops(),
              (Ops{"PUSH_NAME #i1", "PUSH_INT 0", "ASSIGN", "POP",
                   "PUSH_NAME #i1", "PUSH_NAME x", "PUSH_INT " + a, "PUSH_INT -2",      // 0010 outer top
                   "CALL_PRIM CORE.foreach 4", "JUMP_IF_FALSE -> 0092",
                   "PUSH_NAME #i2", "PUSH_INT 0", "ASSIGN", "POP",
                   "PUSH_NAME #i2", "PUSH_NAME y", "PUSH_INT " + b, "PUSH_INT -2",      // 0046 inner top
                   "CALL_PRIM CORE.foreach 4", "JUMP_IF_FALSE -> 0087",
                   "JUMP -> 0130",                                                      // goto out: the stub
                   "JUMP -> 0082",                                                      // goto stay: direct
                   "JUMP -> 0046", "JUMP -> 0010",
                   "NOP", "PUSH_INT 1", "JUMP_IF_TRUE -> 0114", "JUMP -> 0124",        // loop ; ;
                   "NOP", "JUMP -> 0093",
                   "JUMP -> 0124",                                                      // goto out: direct
                   "JUMP -> 0108",
                   "PUSH_INT 0", "RETURN",                                              // 0124 out:
                   "PUSH_INT 2147483647", "PUSH_INT " + b, "PUSH_INT -1", "CALL_PRIM CORE.foreach 3", "POP",
                   "PUSH_INT 2147483647", "PUSH_INT " + a, "PUSH_INT -1", "CALL_PRIM CORE.foreach 3", "POP",
                   "JUMP -> 0124"}))
        << c.code();
    // The stub carries the goto's line.
    int64_t start = 0, end = 0;
    ox::LineEntry* line = ox::line_table_find(c.book, 130, &start, &end);
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(line->line, 3);
    EXPECT_EQ(end, c.book->code_length);
}

TEST_F(Listing, BackwardGotoOutOfForeach) {
    // A label before the loop: the release happens on the way back too, in
    // a function as at top level.
    Compiled& c = compile("function f(x)\nagain:\nforeach v in x\ngoto again\nendfor\nendfunction\n");
    ASSERT_TRUE(c.ok()) << c.diagnostics;
    std::string v = std::to_string(name_find_text(c.book, "v"));
    Ops ops = c.ops();
    ASSERT_GE(ops.size(), 6u);
    // The stub is the last six ops: one release for v's loop, then the jump back to the label
    // again at 0008 inside f.
    EXPECT_EQ((Ops(ops.end() - 6, ops.end())),
              (Ops{"PUSH_INT 2147483647", "PUSH_INT " + v, "PUSH_INT -1", "CALL_PRIM CORE.foreach 3", "POP",
                   "JUMP -> 0008"}))
        << c.code();
}

TEST_F(Listing, OnErrorSetsErrorLabels) {
    Compiled& c = compile("onerror goto bad\nfunction f()\nonerror goto fbad\nreturn 1\nfbad:\nreturn 2\n"
                          "endfunction\nx = 1\nbad:\n");
    ASSERT_TRUE(c.ok()) << c.diagnostics;
    ASSERT_EQ(c.book->functions.count, 1);
    // The record's error_label is a code offset. The range of six bytes covers exactly a PUSH_INT
    // and a RETURN.
    ox::FunctionRecord* f = c.book->functions.items[0];
    EXPECT_EQ(c.ops(f->error_label, f->error_label + 6), (Ops{"PUSH_INT 2", "RETURN"}));
    // The main code's handler label bad sits at the epilogue, so its six bytes are PUSH_INT 0,
    // RETURN.
    EXPECT_EQ(c.ops(c.book->main.error_label, c.book->main.error_label + 6), (Ops{"PUSH_INT 0", "RETURN"}));
}

TEST_F(Listing, Functions) {
    Compiled& c = compile("function f(a, b)\nc = a + b\nreturn c\nendfunction\nf(1, 2)\n");
    ASSERT_TRUE(c.ok()) << c.diagnostics;
    // The main code first jumps over the function body to 0025. Locals use PUSH_LOCAL from slot 1,
    // and arguments use PUSH_ARG from 0. A body that ends without a return gets PUSH_NIL, RETURN.
    EXPECT_EQ(c.ops(),
              (Ops{"JUMP -> 0025", "ENTER 1", "PUSH_ARG 0", "PUSH_ARG 1", "ARITH ADD", "PUSH_LOCAL 1",
                   "ASSIGN_REV", "POP", "PUSH_LOCAL 1", "RETURN", "PUSH_NIL", "RETURN",
                   "PUSH_INT 1", "PUSH_INT 2", "CALL f 2", "POP", "PUSH_INT 0", "RETURN"}));
    ASSERT_EQ(c.book->functions.count, 1);
    // The leading JUMP is 5 bytes, so the function's code starts at offset 5.
    EXPECT_EQ(c.book->functions.items[0]->code, 5u);  // right after the jump over the body
    // locals take slots in order of first assignment; a foreach counter
    // inside a function is a local too
    Compiled& d = compile("function g()\nx = 1\nforeach v in x\nendfor\ny = 2\nendfunction\n");
    ASSERT_TRUE(d.ok()) << d.diagnostics;
    // ENTER's count includes the foreach counter along with the named locals, and x, assigned
    // first, gets slot 1.
    EXPECT_EQ(d.ops().at(1), "ENTER 4");
    EXPECT_EQ(d.ops().at(2), "PUSH_INT 1");
    EXPECT_EQ(d.ops().at(3), "PUSH_LOCAL 1");
}

TEST_F(Listing, LocalDeclarations) {
    // The local declaration reserves both slots in ENTER 2, but only b, with its initialiser,
    // emits code, assigning into slot 2.
    EXPECT_EQ(compile("function f()\nlocal a, b = 2\nendfunction\n").ops(),
              (Ops{"JUMP -> 0020", "ENTER 2", "PUSH_INT 2", "PUSH_LOCAL 2", "ASSIGN_REV", "POP", "PUSH_NIL",
                   "RETURN", "PUSH_INT 0", "RETURN"}));
    // ops(5, 100) starts after the 5-byte jump over the body. A sized local is created by pushing
    // the size and the slot and applying RESIZE.
    EXPECT_EQ(compile("function f()\nlocal v[3]\nendfunction\n").ops(5, 100),
              (Ops{"ENTER 1", "PUSH_INT 3", "PUSH_LOCAL 1", "RESIZE", "POP", "PUSH_NIL", "RETURN",
                   "PUSH_INT 0", "RETURN"}));
    // An empty bracket with an array initialiser resizes to 1, then ASSIGNs the literal array into
    // the resized slot.
    EXPECT_EQ(compile("function f()\nlocal v[] = {1, 2}\nendfunction\n").ops(5, 100),
              (Ops{"ENTER 1", "PUSH_INT 1", "PUSH_LOCAL 1", "RESIZE", "PUSH_INT 1", "PUSH_INT 2",
                   "CALL_PRIM CORE.litarray 2", "ASSIGN", "POP", "PUSH_NIL", "RETURN", "PUSH_INT 0", "RETURN"}));
    // The fill form {: 0} passes the fill value and the local's current count, taken after the
    // resize to 2, to CORE.litarray2, then assigns the result back.
    EXPECT_EQ(compile("function f()\nlocal v[2] = {: 0}\nendfunction\n").ops(5, 100),
              (Ops{"ENTER 1", "PUSH_INT 2", "PUSH_LOCAL 1", "RESIZE", "PUSH_INT 0", "SWAP",
                   "CALL_PRIM CORE.count 1", "SWAP", "CALL_PRIM CORE.litarray2 2", "PUSH_LOCAL 1", "ASSIGN_REV",
                   "POP", "PUSH_NIL", "RETURN", "PUSH_INT 0", "RETURN"}));
}

TEST_F(Listing, LineMarks) {
    Compiled& c = compile("x = 1\n\ny = 2\n");
    ASSERT_TRUE(c.ok());
    const ox::LineTable& t = c.book->lines;
    ASSERT_GE(t.count, 3);
    // line 1 ends after its four instructions; line 3 after the next four
    EXPECT_EQ(t.entries[1].line, 1);
    EXPECT_EQ(t.entries[1].position, 10);
    bool found = false;
    for (int i = 1; i <= t.count; ++i)
        if (t.entries[i].line == 3 && t.entries[i].position == 20) found = true;
    EXPECT_TRUE(found);
}

TEST_F(Listing, TemplateExample) {
    // without an "html" primitive the text runs go to CORE's vprint
    Compiled& c = compile("Hello ${name}\n<rif n gt 0>many</rif>\n", ox::SourceMode::Template);
    ASSERT_TRUE(c.ok()) << c.diagnostics;
    EXPECT_EQ(c.ops(),
              (Ops{"PUSH_STRING \"Hello \"", "PUSH_STRING \"name\"", "CALL_PRIM CORE.eval 1", "STRING_OP CONCAT",
                   "PUSH_STRING \"\\n\"", "STRING_OP CONCAT", "CALL_PRIM CORE.vprint 1", "POP",
                   "PUSH_NAME n", "PUSH_INT 0", "STRING_OP SGT", "JUMP_IF_FALSE -> 0048",
                   "PUSH_STRING \"many\"", "CALL_PRIM CORE.vprint 1", "POP",
                   "PUSH_STRING \"\\n\"", "CALL_PRIM CORE.vprint 1", "POP", "PUSH_INT 0", "RETURN"}));
    // a template without tags is one output call
    Compiled& plain = compile("just text\n", ox::SourceMode::Template);
    // The whole text, newline included, is a single string literal.
    EXPECT_EQ(plain.ops(), (Ops{"PUSH_STRING \"just text\\n\"", "CALL_PRIM CORE.vprint 1", "POP", "PUSH_INT 0",
                                "RETURN"}));
}

TEST_F(Listing, ExpressionUnit) {
    Compiled& c = compile_expression("a[1] + 2");
    ASSERT_TRUE(c.ok()) << c.diagnostics;
    // An expression unit has no assignment or statement POP; it ends with NOP_HOOK and HALT
    // instead of PUSH_INT 0, RETURN.
    EXPECT_EQ(c.ops(),
              (Ops{"PUSH_INT 1", "PUSH_NAME a", "ELEMENT", "PUSH_INT 2", "ARITH ADD", "NOP_HOOK", "HALT"}));
}

}  // namespace
}  // namespace oxtest
