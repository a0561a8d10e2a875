// Untrusted source text: every input compiles or fails with diagnostics,
// never crashes, hangs or writes past a buffer.
#include "compiler_fixture.h"

#include <string>

namespace oxtest {
namespace {

// Each compile gets a fresh book, and its log is captured into diagnostics. The fixture frees
// every unit in TearDown.
class BadInput : public CompilerTest {};

TEST_F(BadInput, MalformedTextFailsCleanly) {
    // Strings built with an explicit length keep embedded NUL bytes that a plain literal would cut
    // off. For example, "x = 1\0y = 2\n" keeps all 12 bytes.
    const std::string cases[] = {
        std::string("x = 'abc\n", 9),                // unterminated literal
        "x = \"a ${b\n",                              // unterminated ${
        "/* never closed\nx = 1\n",                   // unterminated comment
        std::string("x = 1\0y = 2\n", 12),           // NUL byte in code
        std::string("x = '\0\0'\n", 9),              // NUL bytes in a literal
        "endif\nendloop\nendfor\nendfunction\n",      // closers without openers
        "if\nelse\nelse\nendif\n",
        "function\nfunction f(\nfunction g(a,,)\n",
        "{{{{{{{{{{\n}}}}}}}}}\n",
        "x = ((((((\n",
        "loop ; ; ;\nendloop\n",
        "foreach in\nendfor\n",
        "global a[] = {1, {2, {3}}}, b[{1}], c = {1 => {2 => 3}}\n",
        "const A = {1 : {2 : }}, B = -{1}, C = 'a' % 0, D = 1 / 0.0\n",
        "global g[] = {1, 2, @\nconst K = {1, {2 => 3, @}}\n",  // lists dropped half-built
        "x.y.z.w = 1\n'a'.b(1).c[2]++\n",
        "break 0\nbreak -4\nloop ; ;\nbreak formax\nendloop\n",
        std::string(5000, '\n') + "@\n",
        "\\\n\\  \n",
    };
    for (const std::string& src : cases) {
        Compiled& c = compile(src);
        (void)c;  // reaching this line without a fault is the point
    }
    SUCCEED();
}

TEST_F(BadInput, DeepNestingReportsOverflow) {
    std::string ifs;
    // 12000 unclosed ifs exceed the parser's stack. Only the first 500 characters of the log are
    // printed on failure, to keep output short.
    for (int i = 0; i < 12000; ++i) ifs += "if 1\n";
    Compiled& c = compile(ifs);
    EXPECT_FALSE(c.ok());
    EXPECT_NE(c.diagnostics.find("parser stack overflow"), std::string::npos) << c.diagnostics.substr(0, 500);
    // 20000 opening braces must fail too, though no particular message is required.
    Compiled& braces = compile("x = " + std::string(20000, '{') + "\n");
    EXPECT_FALSE(braces.ok());
}

TEST_F(BadInput, LongLinesAndLiterals) {
    std::string sum = "x = 0";
    // 50000 additions on one line must still compile. Length alone is not nesting depth.
    for (int i = 0; i < 50000; ++i) sum += " + 1";
    Compiled& a = compile(sum + "\n");
    EXPECT_TRUE(a.ok());
    // The 1 MiB literal becomes string 0 of the book, stored at its full length.
    Compiled& b = compile("x = '" + std::string(1 << 20, 'a') + "'\n");
    EXPECT_TRUE(b.ok());
    EXPECT_EQ(std::string(ox::string_text(b.book, 0)).size(), size_t(1) << 20);
}

TEST_F(BadInput, TooManyNamesFailsInsteadOfWrapping) {
    // name ids above 65535 do not fit the instruction operand
    std::string src;
    // Roughly 840 KB of source is reserved up front to avoid repeated reallocation.
    src.reserve(70000 * 12);
    // 70000 distinct names v0 to v69999 need more ids than a 16-bit operand holds.
    for (int i = 0; i < 70000; ++i) src += "v" + std::to_string(i) + " = 1\n";
    Compiled& c = compile(src);
    EXPECT_FALSE(c.ok());
    EXPECT_NE(c.diagnostics.find("program too large"), std::string::npos) << c.diagnostics.substr(0, 300);
}

TEST_F(BadInput, ManyFunctionsAndLabels) {
    std::string src;
    // Each iteration adds one function, one goto and its label. The test expects 3000 functions
    // and a clean compile.
    for (int i = 0; i < 3000; ++i) {
        src += "function f" + std::to_string(i) + "(a)\nreturn a\nendfunction\n";
        src += "goto l" + std::to_string(i) + "\nl" + std::to_string(i) + ":\n";
    }
    Compiled& c = compile(src);
    EXPECT_TRUE(c.ok()) << c.diagnostics.substr(0, 300);
    EXPECT_EQ(c.book->functions.count, 3000);
}

TEST_F(BadInput, TemplateAndExpressionModes) {
    const std::string inputs[] = {
        "<html><ryx x = 1 ></html>",
        "<html><ryx if 1 >a<ryx endif ></html>",
        "<ryx ",
        "text ${unterminated",
        std::string("\0<ryx\0>", 7),
    };
    // Results are ignored. Only getting through template-mode compiles of unclosed tags and NUL
    // bytes is tested.
    for (const std::string& t : inputs) compile(t, ox::SourceMode::Template);
    // Without a book argument each expression compiles into a fresh book. The inputs include the
    // empty string and three NUL bytes.
    const std::string exprs[] = {"", "1 +", "((", "x = ", "'abc", "${a}", "a[1][2]++", std::string(3, '\0')};
    for (const std::string& e : exprs) compile_expression(e);
    SUCCEED();
}

}  // namespace
}  // namespace oxtest
