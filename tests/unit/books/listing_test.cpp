// Listings of books: tables and code with every operand resolved.
#include "books/listing.h"

#include <string>

#include "book_fixture.h"

namespace {

using namespace booktest;

// Listing tests use BookTest from book_fixture.h, whose sample_book supplies a prebuilt book.
class Listing : public BookTest {};

TEST_F(Listing, HandBuiltBookReadsAsItsSource) {
    Sample s = sample_book();
    // The one-argument call prints every section. The second test passes ListCode to get only the
    // code.
    std::string listing = ox::book_listing(s.book);
    // Strings are printed requoted with escaped quotes. Each "line N ends at" entry becomes a ";
    // line N" header in the code, and jumps print absolute targets: JUMP at 0014 takes 5 bytes and
    // goes to 0079. PUSH_DOUBLE takes 9 bytes (0082 to 0091).
    EXPECT_EQ(listing, R"(book sample.ryb
permanent 1
names 11
     0  x
     1  Total
     2  fact
     3  n
     4  acc
     5  greet
     6  who
     7  ARG1
     8  REPORT_TITLE
     9  table
    10  list
strings 5
     0  "hello, "
     1  "JSONLIB"
     2  "MATHLIB"
     3  "Quarterly \"final\""
     4  "name"
libraries 4
     0  CORE version 1 (built in)
     1  DEFAULTLIB version 7 (built in)
     2  JSONLIB version 3
     3  MATHLIB version 5
globals 5
     0  x
     1  Total
     2  REPORT_TITLE (system variable)
     3  table
     4  list
initialisers 6
  x = 7
  list = {1, "name" => "hello, ", -0.25}
  table = [3 x nil]
  REPORT_TITLE = "Quarterly \"final\""
  Total = const 1.5
  x = 42
parameters 1  ARG1
error label 0094
functions 2
  fact  entry 0019  error label 0060  params n@0  locals acc@1
  greet  entry 0062  params who@0  locals who@1
lines 8
  line 1 ends at 0014
  line 3 ends at 0036
  line 4 ends at 0042
  line 5 ends at 0060
  line 6 ends at 0062
  line 9 ends at 0079
  line 11 ends at 0094
  line 12 ends at 0095
code 95 bytes
      ; line 1
0000  PUSH_STRING      "hello, "
0003  PUSH_NAME        ARG1
0006  STRING_OP        CONCAT
0008  CALL_PRIM        DEFAULTLIB.print 1
0013  POP
      ; line 3
0014  JUMP             -> 0079
      function fact
0019  ENTER            0
0022  PUSH_ARG         0
0024  PUSH_INT         1
0029  COMPARE          LE
0031  JUMP_IF_FALSE    -> 0042
      ; line 4
0036  PUSH_INT         1
0041  RETURN
      ; line 5
0042  PUSH_ARG         0
0044  PUSH_ARG         0
0046  PUSH_INT         1
0051  ARITH            SUB
0053  CALL             fact 1
0057  ARITH            MUL
0059  RETURN
      ; line 6
      error label of fact
0060  PUSH_NIL
0061  RETURN
      ; line 9
      function greet
0062  ENTER            0
0065  PUSH_GLOBAL      REPORT_TITLE
0068  PUSH_LOCAL       1
0071  STRING_OP        CONCAT
0073  CALL_PRIM        JSONLIB.to_json 1
0078  RETURN
      ; line 11
0079  PUSH_GLOBAL      x
0082  PUSH_DOUBLE      2.5
0091  ARITH            MUL
0093  EXIT
      ; line 12
      error label of main
0094  HALT
)");
    // The Sample's book is owned by the test, not the fixture, so it is freed here.
    ox::book_free(s.book);
}

TEST_F(Listing, OperandsOutsideTheirTablesAndOddCodesStayVisible) {
    ox::Book* book = ox::book_new("odd.ryb");
    Asm a;
    a.op(ox::Op::PUSH_NAME, 12);        // no such name
    a.op(ox::Op::CALL_PRIM, 1, 1, 2);   // second form of print: named like its row above
    a.op(ox::Op::CALL_PRIM, 1, 9, 0);   // no such row
    a.op(ox::Op::ARITH, 9);             // no such operator
    a.op(ox::Op::UNARY, ox::UNARY_NOT);
    // Each PUSH_DOUBLE is 9 bytes (0017 to 0026), and a whole value keeps its ".0".
    a.push_double(100.0);
    a.push_double(0.1);
    a.code.push_back(35);                // illegal opcode
    // PUSH_INT needs 5 bytes but only 2 remain, so the listing reports a truncated instruction
    // instead of reading past the end.
    a.code.push_back(uint8_t(ox::Op::PUSH_INT));  // cut short
    a.code.push_back(0);
    a.install(book);
    // The sizes add up to 38: 3+5+5+2+2+9+9+1+2.
    EXPECT_EQ(ox::book_listing(book, ox::ListCode), R"(code 38 bytes
0000  PUSH_NAME        #12?
0003  CALL_PRIM        DEFAULTLIB.print 2
0008  CALL_PRIM        DEFAULTLIB.9 0
0013  ARITH            9
0015  UNARY            NOT
0017  PUSH_DOUBLE      100.0
0026  PUSH_DOUBLE      0.1
0035  ILLEGAL          35
0036  (truncated instruction, opcode 2)
)");
    // Only instructions starting in [13,17) are listed: ARITH at 13 and UNARY at 15, not
    // PUSH_DOUBLE at 17.
    EXPECT_EQ(ox::code_listing(book, 13, 17), "0013  ARITH            9\n0015  UNARY            NOT\n");
    // The expected text shows a tab as \t, a control byte as \x01 and a backslash doubled, all
    // inside double quotes.
    EXPECT_EQ(ox::quote_text("a\tb\x01\\"), "\"a\\tb\\x01\\\\\"");
    ox::book_free(book);
}

}  // namespace
