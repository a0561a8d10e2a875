// lexer_fixture.h - a fake book (names, libraries) for driving the scanner and
// a compact printed form of token streams.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "compiler/lexer.h"

namespace ox::test {

// Libraries of a pretend book. Library 0 is CORE with "vprint"; library 1 the
// default library with "html" and one primitive of every kind the scanner maps.
class FakePrims : public PrimitiveResolver {
public:
    struct Row {
        std::string name;
        int library;
        int function;
        uint32_t kinds;
        int companion;
    };
    FakePrims();
    explicit FakePrims(std::vector<Row> rows) : rows_(std::move(rows)) {}

    PrimitiveInfo find(std::string_view name) override;
    PrimitiveInfo find_in(int library, std::string_view name) override;
    std::string primitive_name(int library, int function) override;

    void add(Row row) { rows_.push_back(std::move(row)); }
    int lookups = 0;

private:
    std::vector<Row> rows_;
};

class FakeHost : public LexerHost {
public:
    uint32_t intern_name(std::string_view name) override;
    void diagnostic(int line, const char* message) override;
    void log_notice(int level, const char* message) override;

    std::vector<std::string> names;
    std::vector<std::string> diagnostics;  // "line: message"
    std::vector<std::string> notices;
};

// Scans `text` to the end and prints each token: keywords and operators by
// name, values after a colon: "TK_NAME:x", "TK_INTEGER:5", "TK_STRING:'a\n'",
// "TK_NEWLINE:1", "TK_PRIM_BOTH:print". Tokens are separated by one blank.
// The start token is left out. Stops after TK_END or end of tokens (printed
// as "EOF"), or after `limit` tokens ("..." then).
std::string scan(Lexer& lexer, LexInput input, std::string_view text, FakeHost& host, FakePrims* prims,
                 size_t limit = 10000);
std::string scan(LexInput input, std::string_view text, FakePrims* prims = nullptr);
std::string scan(std::string_view source);  // a source file with the default libraries

std::string describe(int token, const TokenValue& value, const FakeHost& host, PrimitiveResolver* prims);
void release(int token, TokenValue& value);  // frees the text of a string token

}  // namespace ox::test
