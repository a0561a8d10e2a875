// Token streams of source and expression units, one rule per table row.
#include <gtest/gtest.h>

#include "lexer_fixture.h"

namespace ox::test {
namespace {

// One table row: a source text and the exact stream scan() should print for it, in the fixture's
// "TK_NAME:x '=' ..." form.
struct Case {
    const char* source;
    const char* tokens;
};

// Each row gets its own FakePrims, so rows added or lookups counted in one row never reach the
// next; a failure prints the source beside the diff.
void expect_streams(LexInput input, std::initializer_list<Case> cases) {
    for (const Case& c : cases) {
        FakePrims prims;
        EXPECT_EQ(scan(input, c.source, &prims), c.tokens) << "source: " << c.source;
    }
}

// Source units always close with one extra TK_NEWLINE numbered one past the line feeds seen: ""
// gives TK_NEWLINE:1 alone, and "a\n\nb" gives 1, 2, then 3. A backslash followed only by blanks,
// tabs or "\r" before the line feed joins the lines: no TK_NEWLINE comes between a and b, yet the
// counter still reaches 2.
TEST(Lexer, LinesAndContinuations) {
    expect_streams(LexInput::Source, {
        {"", "TK_NEWLINE:1 TK_END"},
        {"x\n", "TK_NAME:x TK_NEWLINE:1 TK_NEWLINE:2 TK_END"},
        // The last line needs no line feed to end its statement.
        {"x = 1", "TK_NAME:x '=' TK_INTEGER:1 TK_NEWLINE:1 TK_END"},
        {"a\n\nb", "TK_NAME:a TK_NEWLINE:1 TK_NEWLINE:2 TK_NAME:b TK_NEWLINE:3 TK_END"},
        {"a \\ \t\nb", "TK_NAME:a TK_NAME:b TK_NEWLINE:2 TK_END"},
        {"a \\\r\nb", "TK_NAME:a TK_NAME:b TK_NEWLINE:2 TK_END"},
        // A backslash not before a line end is skipped, like "?" "^" "$" "!".
        {"a \\ b ? ^ $ ! \x80\xff\r\tc", "TK_NAME:a TK_NAME:b TK_NAME:c TK_NEWLINE:1 TK_END"},
    });
}

TEST(Lexer, Comments) {
    expect_streams(LexInput::Source, {
        {"a // b 'c\nd", "TK_NAME:a TK_NEWLINE:1 TK_NAME:d TK_NEWLINE:2 TK_END"},
        {"#!/bin/ryx\nd", "TK_NEWLINE:1 TK_NAME:d TK_NEWLINE:2 TK_END"},
        {"a\n# note\nb", "TK_NAME:a TK_NEWLINE:1 TK_NEWLINE:2 TK_NAME:b TK_NEWLINE:3 TK_END"},
        // "#" after blanks is no comment: the "#" is skipped, the rest is code.
        {"  # b", "TK_NAME:b TK_NEWLINE:1 TK_END"},
        {"a /* x\n /* y\n */ b", "TK_NAME:a TK_NAME:b TK_NEWLINE:3 TK_END"},
        {"a /* never closed\n", "TK_NAME:a EOF"},
        {"a // no line feed", "TK_NAME:a TK_NEWLINE:1 TK_END"},
        {"a /= b", "TK_NAME:a TK_DIV_ASSIGN TK_NAME:b TK_NEWLINE:1 TK_END"},
    });
}

// Expression units end with TK_END and no closing TK_NEWLINE. A leading 0 means octal, so "09"
// splits into 0 and 9, yet "017.5" with a fraction is the decimal real 17.5. An exponent is taken
// only after a fraction and only when digits follow; otherwise the "e" starts a name. "1." is no
// real: the dot is its own token.
TEST(Lexer, Numbers) {
    expect_streams(LexInput::Expression, {
        {"0x1F 0XfF", "TK_INTEGER:31 TK_INTEGER:255 TK_END"},
        {"017 0 09", "TK_INTEGER:15 TK_INTEGER:0 TK_INTEGER:0 TK_INTEGER:9 TK_END"},
        {"123 2147483647", "TK_INTEGER:123 TK_INTEGER:2147483647 TK_END"},
        {"1.5e+3 1.5E-1 2.25e7", "TK_REAL:1500 TK_REAL:0.14999999999999999 TK_REAL:22500000 TK_END"},
        {"1.5+2", "TK_REAL:1.5 '+' TK_INTEGER:2 TK_END"},
        {"1. .5", "TK_INTEGER:1 '.' TK_REAL:0.5 TK_END"},
        {"1e5", "TK_INTEGER:1 TK_NAME:e5 TK_END"},
        {"1.5e", "TK_REAL:1.5 TK_NAME:e TK_END"},
        {"1.5e+x", "TK_REAL:1.5 TK_NAME:e '+' TK_NAME:x TK_END"},
        {"017.5 0x", "TK_REAL:17.5 TK_INTEGER:0 TK_NAME:x TK_END"},
        // Hex and octal are 32-bit patterns; values beyond 32 bits stay exact
        // as reals instead of being cut.
        {"0xFFFFFFFF 0x80000000 037777777777", "TK_INTEGER:-1 TK_INTEGER:-2147483648 TK_INTEGER:-1 TK_END"},
        {"2147483648 0x100000000 99999999999999999999",
         "TK_REAL:2147483648 TK_REAL:4294967296 TK_REAL:1e+20 TK_END"},
    });
}

// Keywords match in any case and only as whole identifiers, so "iffy", "if_" and "if1" stay names.
// "on", any blanks or tabs, then "error" fold into one TK_ONERROR like "onerror"; "on" alone is a
// name.
TEST(Lexer, KeywordsAreCaselessAndWholeWords) {
    expect_streams(LexInput::Expression, {
        {"IF If if iffy if_ if1 If_x", "TK_IF TK_IF TK_IF TK_NAME:iffy TK_NAME:if_ TK_NAME:if1 TK_NAME:If_x TK_END"},
        {"else endif loop endloop break continue foreach endfor in",
         "TK_ELSE TK_ENDIF TK_LOOP TK_ENDLOOP TK_BREAK TK_CONTINUE TK_FOREACH TK_ENDFOR TK_IN TK_END"},
        {"function endfunction return exit goto onerror",
         "TK_FUNCTION TK_ENDFUNCTION TK_RETURN TK_EXIT TK_GOTO TK_ONERROR TK_END"},
        {"local global exglobal const exconst", "TK_LOCAL TK_GLOBAL TK_EXGLOBAL TK_CONST TK_EXCONST TK_END"},
        {"arguments require option permanent debugger",
         "TK_ARGUMENTS TK_REQUIRE TK_OPTION TK_PERMANENT TK_DEBUGGER TK_END"},
        {"not and or eq ne lt le gt ge like match",
         "TK_NOT TK_AND TK_OR TK_SEQ TK_SNE TK_SLT TK_SLE TK_SGT TK_SGE TK_LIKE TK_MATCH TK_END"},
        {"on error ON\t \tError onerror onerrors on", "TK_ONERROR TK_ONERROR TK_ONERROR TK_NAME:onerrors TK_NAME:on TK_END"},
    });
}

// These words become constants, not keywords; each row groups words of one integer value, and
// newline and newpage become one-character strings.
TEST(Lexer, ValueKeywords) {
    expect_streams(LexInput::Expression, {
        {"false new traceoff ascii stdin", "TK_INTEGER:0 TK_INTEGER:0 TK_INTEGER:0 TK_INTEGER:0 TK_INTEGER:0 TK_END"},
        {"TRUE append traceerr stdout", "TK_INTEGER:1 TK_INTEGER:1 TK_INTEGER:1 TK_INTEGER:1 TK_END"},
        {"read tracefile stderr traceall stdlog", "TK_INTEGER:2 TK_INTEGER:2 TK_INTEGER:2 TK_INTEGER:3 TK_INTEGER:3 TK_END"},
        {"binary stddeb forfirst formin formax",
         "TK_INTEGER:4 TK_INTEGER:4 TK_INTEGER:-4 TK_INTEGER:-3 TK_INTEGER:-2 TK_END"},
        {"newline NewPage", "TK_STRING:'\\n' TK_STRING:'\\x0c' TK_END"},
    });
}

// Names equal but for case share one entry, printed in the spelling first seen.
TEST(Lexer, IdentifiersAndUnderscore) {
    expect_streams(LexInput::Expression, {
        {"Total_2 x", "TK_NAME:Total_2 TK_NAME:x TK_END"},
        // "_" alone names the main code; what follows is lexed anew.
        {"_ _abc", "TK_NAME:main TK_NAME:main TK_NAME:abc TK_END"},
    });
    // A name keeps the spelling of its first appearance.
    EXPECT_EQ(scan(LexInput::Expression, "Count count COUNT"), "TK_NAME:Count TK_NAME:Count TK_NAME:Count TK_END");
}

// Operators take the longest match: "x+++y" is TK_INC then '+', "===" is TK_EQ then '='. "${"
// outside a literal opens an interpolation, while its "}" stays a plain '}'.
TEST(Lexer, Operators) {
    expect_streams(LexInput::Expression, {
        {"<= >= == != => ++ -- += -= *= /=",
         "TK_LE TK_GE TK_EQ TK_NE TK_ARROW TK_INC TK_DEC TK_ADD_ASSIGN TK_SUB_ASSIGN TK_MUL_ASSIGN TK_DIV_ASSIGN TK_END"},
        {"< > = & ( ) , . : ; [ ] { } % * + - / @",
         "TK_LT TK_GT '=' TK_CONCAT '(' ')' ',' '.' ':' ';' '[' ']' '{' '}' '%' '*' '+' '-' '/' '@' TK_END"},
        {"a<=b x+++y ===", "TK_NAME:a TK_LE TK_NAME:b TK_NAME:x TK_INC '+' TK_NAME:y TK_EQ '=' TK_END"},
        {"${ x }", "TK_INTERP_OPEN TK_NAME:x '}' TK_END"},
    });
}

// The kind stored in a FakePrims row chooses the token. System variable names print in upper case
// whatever the source spelling ("rline" as RLINE); "internal" and "nothing" stay plain names.
TEST(Lexer, PrimitivesByKind) {
    expect_streams(LexInput::Expression, {
        {"length print proc", "TK_PRIM_FUNC:length TK_PRIM_BOTH:print TK_PRIM_PROC:proc TK_END"},
        {"STDOUTV rline ARGV internal nothing",
         "TK_SYSVAR:STDOUTV TK_SYSVAR:RLINE TK_SYSVAR_ARRAY:ARGV TK_NAME:internal TK_NAME:nothing TK_END"},
    });
    TokenValue v;
    Lexer lexer;
    FakeHost host;
    FakePrims prims;
    lexer.begin(LexInput::Expression, "rline", &host, &prims);
    // Skips the start token that begins every unit.
    lexer.next(&v);
    ASSERT_EQ(lexer.next(&v), TK_SYSVAR);
    // The value fields come from the FakePrims row that matched "rline" in library 1.
    EXPECT_EQ(v.prim.function, 10);
    EXPECT_EQ(v.prim.companion, 11);
    EXPECT_EQ(v.prim.library, 1);
    // begin() restarts the same lexer on new text.
    lexer.begin(LexInput::Expression, "length", &host, &prims);
    lexer.next(&v);
    ASSERT_EQ(lexer.next(&v), TK_PRIM_FUNC);
    EXPECT_EQ(v.prim.companion, kNoRow);
    // Without libraries every identifier is a name.
    EXPECT_EQ(scan(LexInput::Expression, "length html", nullptr), "TK_NAME:length TK_NAME:html TK_END");
}

// These primitives read the rest of their statement as raw text unless "(" comes first, even after
// blanks and tabs; then it is an ordinary call. For html the text is cut at each "${...}", with an
// empty TK_STRING first when it starts with "${". "\${" is literal, but "\(" loses its backslash
// only at the start, so "a\(" keeps it. toSemi runs across line feeds, turning each into a blank,
// and consumes its ";"; without one the stream ends at EOF.
TEST(Lexer, RawArguments) {
    expect_streams(LexInput::Source, {
        // Kind 9 (and the output primitive): a "(" first makes an ordinary call.
        {"bothEol(a, b)", "TK_PRIM_BOTH:bothEol '(' TK_NAME:a ',' TK_NAME:b ')' TK_NEWLINE:1 TK_END"},
        {"bothEol  \t(a)", "TK_PRIM_BOTH:bothEol '(' TK_NAME:a ')' TK_NEWLINE:1 TK_END"},
        {"bothEol a (b); c // d\nx",
         "TK_PRIM_BOTH:bothEol TK_STRING:'a (b); c // d' TK_NEWLINE:1 TK_NAME:x TK_NEWLINE:2 TK_END"},
        {"html <b>${n}</b>", "TK_PRIM_HTML:html TK_STRING:'<b>' TK_EXPR_STRING:'n' TK_STRING:'</b>' TK_NEWLINE:1 TK_END"},
        {"html ${n} (x)", "TK_PRIM_HTML:html TK_STRING:'' TK_EXPR_STRING:'n' TK_STRING:' (x)' TK_NEWLINE:1 TK_END"},
        {"toEol", "TK_PRIM_PROC:toEol TK_STRING:'' TK_NEWLINE:1 TK_END"},
        {"toEol \\(x) \\${y} a\\(", "TK_PRIM_PROC:toEol TK_STRING:'(x) ${y} a\\(' TK_NEWLINE:1 TK_END"},
        {"toEol \\(\\(", "TK_PRIM_PROC:toEol TK_STRING:'(\\(' TK_NEWLINE:1 TK_END"},
        {"toSemi a\n b; c", "TK_PRIM_PROC:toSemi TK_STRING:'a  b' TK_NAME:c TK_NEWLINE:2 TK_END"},
        {"bothSemi(x); y", "TK_PRIM_BOTH:bothSemi '(' TK_NAME:x ')' ';' TK_NAME:y TK_NEWLINE:1 TK_END"},
        {"toSemi never ends", "TK_PRIM_PROC:toSemi EOF"},
    });
}

// "\x" needs two hex digits; with fewer only the backslash goes ("\x4" gives "x4"). Three octal
// digits make one byte cut to eight bits ("\777" gives 0xff), but two digits are not octal ("\12"
// gives "12"). Other escapes drop the backslash.
TEST(Lexer, StringEscapes) {
    expect_streams(LexInput::Expression, {
        {"'a\\x41b' 'a\\x4bb' 'a\\x4' '\\101' '\\12'",
         "TK_STRING:'aAb' TK_STRING:'aKb' TK_STRING:'ax4' TK_STRING:'A' TK_STRING:'12' TK_END"},
        {"'\\n\\r\\t\\f\\\\'", "TK_STRING:'\\n\\x0d\\t\\x0c\\' TK_END"},
        {"'\\'' \"\\\"\" '\\$' '\\1' '\\q'", "TK_STRING:''' TK_STRING:'\"' TK_STRING:'$' TK_STRING:'1' TK_STRING:'q' TK_END"},
        {"'say \"hi\"' \"it's\"", "TK_STRING:'say \"hi\"' TK_STRING:'it's' TK_END"},
        {"'\\${x}' '\\777'", "TK_STRING:'${x}' TK_STRING:'\\xff' TK_END"},
        // The second byte of a double-byte character may be a backslash.
        {"'\x95\\\x9c' '\x95\\n'", "TK_STRING:'\\x95\\\\x9c' TK_STRING:'\\x95\\n' TK_END"},
    });
    // Literals may span lines; a backslash line end keeps the line feed.
    EXPECT_EQ(scan("x = 'a\nb\\\nc'\ny"),
              "TK_NAME:x '=' TK_STRING:'a\\nb\\nc' TK_NEWLINE:3 TK_NAME:y TK_NEWLINE:4 TK_END");
    // NUL bytes are text like any other.
    EXPECT_EQ(scan(LexInput::Expression, std::string_view("'a\0b'", 5)), "TK_STRING:'a\\x00b' TK_END");
}

// A literal with "${...}" becomes alternating TK_STRING and TK_EXPR_STRING tokens that start and
// end with a TK_STRING, empty if need be, so "'${a}${b}'" gives five tokens. Nested braces and
// quoted strings do not end the expression; "\}" is a plain "}".
TEST(Lexer, Interpolation) {
    expect_streams(LexInput::Expression, {
        {"\"Hi ${name}!\"", "TK_STRING:'Hi ' TK_EXPR_STRING:'name' TK_STRING:'!' TK_END"},
        {"'Total: ${n * 2}'", "TK_STRING:'Total: ' TK_EXPR_STRING:'n * 2' TK_STRING:'' TK_END"},
        {"'${a}${b}'", "TK_STRING:'' TK_EXPR_STRING:'a' TK_STRING:'' TK_EXPR_STRING:'b' TK_STRING:'' TK_END"},
        {"'${ {1, 2}[0] }'", "TK_STRING:'' TK_EXPR_STRING:' {1, 2}[0] ' TK_STRING:'' TK_END"},
        {"'${f(\"x\")}'", "TK_STRING:'' TK_EXPR_STRING:'f(\"x\")' TK_STRING:'' TK_END"},
        {"'${a \\} b}'", "TK_STRING:'' TK_EXPR_STRING:'a } b' TK_STRING:'' TK_END"},
    });
    // A line feed inside ${} is counted, not kept.
    EXPECT_EQ(scan("'${a\n+b}'"), "TK_STRING:'' TK_EXPR_STRING:'a+b' TK_STRING:'' TK_NEWLINE:2 TK_END");
}

TEST(Lexer, UnterminatedLiteralsAreReported) {
    struct Bad {
        const char* source;
        const char* tokens;
        const char* diagnostic;
    };
    const Bad cases[] = {
        {"x = 'abc", "TK_NAME:x '=' TK_END", "2: unterminated literal string\n"},
        {"x = 'a ${b' + c\nd = 1",
         "TK_NAME:x '=' TK_STRING:'a ' '+' TK_NAME:c TK_NEWLINE:1 TK_NAME:d '=' TK_INTEGER:1 TK_NEWLINE:2 TK_END",
         "1: unterminated expression string\n"},
        // After the error the next literal closes back into code.
        {"x = \"${\"\ny = 'q'\nz",
         "TK_NAME:x '=' TK_STRING:'' TK_NEWLINE:1 TK_NAME:y '=' TK_STRING:'q' TK_NEWLINE:2 TK_NAME:z TK_NEWLINE:3 TK_END",
         "1: unterminated expression string\n"},
        {"x = '${a", "TK_NAME:x '=' TK_STRING:'' EOF", nullptr},
    };
    // A fresh lexer and host per row, so the diagnostic count covers only this row.
    for (const Bad& c : cases) {
        Lexer lexer;
        FakeHost host;
        FakePrims prims;
        EXPECT_EQ(scan(lexer, LexInput::Source, c.source, host, &prims), c.tokens) << c.source;
        if (c.diagnostic) {
            // Each diagnostic is stored as "line: message" with a trailing line feed; exactly one
            // must appear.
            ASSERT_EQ(host.diagnostics.size(), 1u) << c.source;
            EXPECT_EQ(host.diagnostics[0], c.diagnostic);
        } else {
            EXPECT_TRUE(host.diagnostics.empty()) << c.source;
        }
    }
}

TEST(Lexer, ExpressionUnitHasNoFinalNewline) {
    EXPECT_EQ(scan(LexInput::Expression, "a + 1"), "TK_NAME:a '+' TK_INTEGER:1 TK_END");
    Lexer lexer;
    FakeHost host;
    TokenValue v;
    lexer.begin(LexInput::Expression, "", &host, nullptr);
    // Empty text with no libraries: the start token, then TK_END on every later call.
    EXPECT_EQ(lexer.next(&v), TK_START_EVAL);
    EXPECT_EQ(lexer.next(&v), TK_END);
    EXPECT_EQ(lexer.next(&v), TK_END);
}

TEST(Lexer, LineCounterAndReuse) {
    Lexer lexer;
    FakeHost host;
    FakePrims prims;
    // After "a\nb\n", line() equals the number of the final TK_NEWLINE, 3.
    EXPECT_EQ(scan(lexer, LexInput::Source, "a\nb\n", host, &prims), "TK_NAME:a TK_NEWLINE:1 TK_NAME:b TK_NEWLINE:2 TK_NEWLINE:3 TK_END");
    EXPECT_EQ(lexer.line(), 3);
    // A new unit starts from line 0 and code mode, whatever the last one left.
    scan(lexer, LexInput::Source, "x = 'open", host, &prims);
    // The unit before stopped inside an open literal, yet this one lexes "y" as code and the mode
    // stack is back at Code with depth 0.
    EXPECT_EQ(scan(lexer, LexInput::Source, "y", host, &prims), "TK_NAME:y TK_NEWLINE:1 TK_END");
    EXPECT_EQ(lexer.mode(), LexMode::Code);
    EXPECT_EQ(lexer.mode_depth(), 0u);
}

TEST(Lexer, DiagnosticLineDoesNotDisturbCounting) {
    Lexer lexer;
    FakeHost host;
    TokenValue v;
    lexer.begin(LexInput::Source, "a\n\n\nb\n", &host, nullptr);
    lexer.next(&v);
    lexer.next(&v);
    lexer.next(&v);  // TK_NEWLINE 1
    ASSERT_EQ(lexer.next(&v), TK_NEWLINE);
    EXPECT_EQ(v.line, 2);
    // The parser names the line of the statement it reduces, behind its look-ahead.
    lexer.set_line(1);
    EXPECT_EQ(lexer.line(), 1);
    // set_line() changes what line() reports, not the line feed count: the counter is at 2, set to
    // 1, and the next TK_NEWLINE still carries 3.
    ASSERT_EQ(lexer.next(&v), TK_NEWLINE);
    EXPECT_EQ(v.line, 3);
    EXPECT_EQ(lexer.line(), 3);
}

// Primitives are looked up as each identifier is scanned, not fixed at begin(): the first
// "jsonify" is a name, and once the library 2 row is added the second resolves to it.
TEST(Lexer, LibraryAddedMidUnitCountsFromTheNextLookup) {
    Lexer lexer;
    FakeHost host;
    FakePrims prims;
    TokenValue v;
    lexer.begin(LexInput::Source, "jsonify\njsonify", &host, &prims);
    lexer.next(&v);
    EXPECT_EQ(lexer.next(&v), TK_NAME);
    EXPECT_EQ(lexer.next(&v), TK_NEWLINE);
    prims.add({"jsonify", 2, 0, 1, -1});
    EXPECT_EQ(lexer.next(&v), TK_PRIM_FUNC);
    EXPECT_EQ(v.prim.library, 2);
}

}  // namespace
}  // namespace ox::test
