// Hostile input: every byte sequence must scan to an end in bounded steps,
// without reading outside the text (run under AddressSanitizer too).
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "lexer_fixture.h"

namespace ox::test {
namespace {

// Scans to the end, freeing strings; returns the number of tokens, or -1 when
// the scanner did not finish within a bound linear in the input size.
long count_tokens(Lexer& lexer, LexInput input, std::string_view text, FakeHost& host, FakePrims* prims) {
    lexer.begin(input, text, &host, prims);
    const long limit = 3 * static_cast<long>(text.size()) + 16;
    TokenValue v;
    for (long n = 0; n < limit; ++n) {
        int token = lexer.next(&v);
        release(token, v);
        if (token == TK_END || token == TK_EOF) return n;
    }
    return -1;
}

constexpr LexInput kInputs[] = {LexInput::Source, LexInput::Template, LexInput::Expression};

TEST(LexerBadInput, UnterminatedConstructsEnd) {
    const char* texts[] = {
        "'abc", "\"abc", "'a ${b", "\"${", "${", "/* open", "x = /* open\n\n", "// tail", "toSemi abc",
        "html ${", "'\\", "\\", "'\\x", "'\\x4", "'\\12", "on ", "on\t", "0x", "1.", "1.5e+", "<ryx", "<rif",
        "</rif", "<rif \"x", "<ryx '", "a${", "<ryx toEol ${a", "'\x95\\", "'${'", "\"${\"${\"",
    };
    for (LexInput input : kInputs) {
        for (const char* t : texts) {
            Lexer lexer;
            FakeHost host;
            FakePrims prims;
            EXPECT_GE(count_tokens(lexer, input, t, host, &prims), 0) << t;
        }
    }
}

TEST(LexerBadInput, NulBytesAndHighBytes) {
    const char raw[] = "a\0b = '\0'\n\"\0${\0}\"\n\0#\xff\xfe<r\0if>\x80\\\x80";
    std::string text(raw, sizeof raw - 1);
    for (LexInput input : kInputs) {
        Lexer lexer;
        FakeHost host;
        FakePrims prims;
        EXPECT_GE(count_tokens(lexer, input, text, host, &prims), 0);
    }
    // In code a NUL separates tokens like a blank.
    EXPECT_EQ(scan(LexInput::Expression, std::string_view("a\0b", 3)), "TK_NAME:a TK_NAME:b TK_END");
}

TEST(LexerBadInput, VeryLongLinesAndLiterals) {
    const size_t n = 1 << 20;
    std::string name(n, 'a');
    std::string literal = "'" + std::string(n, 'x') + "'";
    std::string raw = "toEol " + std::string(n, 'y');
    std::string digits(n, '7');
    std::string comment = "/*" + std::string(n, '*');
    std::string text = "<p>" + std::string(n, 'z');
    for (const std::string* t : {&name, &literal, &raw, &digits, &comment, &text}) {
        for (LexInput input : kInputs) {
            Lexer lexer;
            FakeHost host;
            FakePrims prims;
            EXPECT_GE(count_tokens(lexer, input, *t, host, &prims), 0) << t->substr(0, 10);
        }
    }
    // The literal arrives whole.
    Lexer lexer;
    FakeHost host;
    TokenValue v;
    lexer.begin(LexInput::Expression, literal, &host, nullptr);
    lexer.next(&v);
    ASSERT_EQ(lexer.next(&v), TK_STRING);
    EXPECT_EQ(v.string.length, n);
    release(TK_STRING, v);
    // Long digit runs are kept as a real, not cut to 32 bits.
    lexer.begin(LexInput::Expression, "12345678901234567890123", &host, nullptr);
    lexer.next(&v);
    ASSERT_EQ(lexer.next(&v), TK_REAL);
    EXPECT_DOUBLE_EQ(v.real, 12345678901234567890123.0);
}

TEST(LexerBadInput, DeepInterpolationNestingStaysFlat) {
    // "${" inside "${...}" is text of the expression, not a new mode: the
    // nesting is only resolved when the expression is compiled at run time.
    std::string deep;
    for (int i = 0; i < 100000; ++i) deep += "'${";
    std::string closed = deep;
    for (int i = 0; i < 100000; ++i) closed += "}'";
    for (const std::string* t : {&deep, &closed}) {
        for (LexInput input : kInputs) {
            Lexer lexer;
            FakeHost host;
            FakePrims prims;
            EXPECT_GE(count_tokens(lexer, input, *t, host, &prims), 0);
            EXPECT_LE(lexer.mode_depth(), 4u);
        }
    }
    std::string braces = "'${" + std::string(100000, '{') + std::string(100000, '}') + "}'";
    Lexer lexer;
    FakeHost host;
    EXPECT_GE(count_tokens(lexer, LexInput::Expression, braces, host, nullptr), 0);
    EXPECT_TRUE(host.diagnostics.empty());
}

// Pseudo-random texts over the characters that matter to the scanner.
TEST(LexerBadInput, RandomTextsAlwaysEnd) {
    const char alphabet[] = "'\"${}\\\n\r\t /*#<>=!+-&;().:_0x9e8rvifyxopOnERrOR\x80\xff";
    const size_t letters = sizeof(alphabet) - 1;
    uint64_t state = 0x9E3779B97F4A7C15u;
    auto next = [&state] {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    };
    for (int round = 0; round < 3000; ++round) {
        std::string text;
        size_t length = next() % 64;
        for (size_t i = 0; i < length; ++i) {
            char c = alphabet[next() % letters];
            text += (next() % 23 == 0) ? '\0' : c;
        }
        for (LexInput input : kInputs) {
            Lexer lexer;
            FakeHost host;
            FakePrims prims;
            ASSERT_GE(count_tokens(lexer, input, text, host, &prims), 0) << text;
        }
    }
}

}  // namespace
}  // namespace ox::test
