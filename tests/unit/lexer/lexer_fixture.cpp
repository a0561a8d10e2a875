/*
 * Test doubles and helpers for the lexer tests. FakePrims is a fixed table of primitive names
 * answering lookups without regard to case, and FakeHost interns names into a vector and records
 * diagnostics and notices. scan drives a Lexer from begin to the end token, rendering each token
 * with describe and freeing string values with release. It checks that the first token is the
 * start token for the input kind, prefixing "BAD-START " otherwise, and stops with "..." after
 * limit tokens so a scanner that never ends still yields a result.
 */
#include "lexer_fixture.h"

#include <cstdio>
#include <strings.h>

#include "objmem/alloc.h"

namespace ox::test {
namespace {

// Equal length and the same letters ignoring case, so "HTML" matches the row "html".
bool same(std::string_view a, std::string_view b) {
    return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// Quotes the text and writes newline and tab as \n and \t and every other byte below 32 or from
// 127 up as \xNN, so NULs and high bytes are visible in expected strings.
std::string printable(const char* text, size_t length) {
    std::string out = "'";
    for (size_t i = 0; i < length; ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 32 || c >= 127) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02x", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "'";
}

}  // namespace

FakePrims::FakePrims()
    : rows_{
          {"vprint", 0, 3, 3, -1},
          {"html", 1, 0, 9, -1},
          {"length", 1, 1, 1, -1},
          {"print", 1, 2, 3, -1},
          {"proc", 1, 3, 2, -1},
          {"toSemi", 1, 4, 4, -1},
          {"bothSemi", 1, 5, 5, -1},
          {"toEol", 1, 6, 8, -1},
          {"bothEol", 1, 7, 9, -1},
          {"STDOUTV", 1, 8, 32, 9},
          {"RLINE", 1, 10, 48, 11},
          {"ARGV", 1, 12, 176, 13},
          {"internal", 1, 14, 64, -1},
      } {}

// Counts every call in lookups and returns the first row whose name matches, or an empty
// PrimitiveInfo when none does.
PrimitiveInfo FakePrims::find(std::string_view name) {
    ++lookups;
    for (const Row& r : rows_)
        if (same(r.name, name)) return PrimitiveInfo{r.kinds, r.function, r.companion, r.library};
    return {};
}

// Like find, but the row's library must match too, and lookups is not counted.
PrimitiveInfo FakePrims::find_in(int library, std::string_view name) {
    for (const Row& r : rows_)
        if (r.library == library && same(r.name, name))
            return PrimitiveInfo{r.kinds, r.function, r.companion, r.library};
    return {};
}

std::string FakePrims::primitive_name(int library, int function) {
    for (const Row& r : rows_)
        if (r.library == library && r.function == function) return r.name;
    return {};
}

// Returns the index of an existing name that matches ignoring case, else appends it; so "A" and
// "a" share one index.
uint32_t FakeHost::intern_name(std::string_view name) {
    for (size_t i = 0; i < names.size(); ++i)
        if (same(names[i], name)) return static_cast<uint32_t>(i);
    names.emplace_back(name);
    return static_cast<uint32_t>(names.size() - 1);
}

void FakeHost::diagnostic(int line, const char* message) {
    diagnostics.push_back(std::to_string(line) + ": " + message);
}

void FakeHost::log_notice(int, const char* message) { notices.emplace_back(message); }

std::string describe(int token, const TokenValue& v, const FakeHost& host, PrimitiveResolver* prims) {
    std::string name = token == TK_EOF ? "EOF" : token_name(token);
    switch (token) {
        case TK_INTEGER: return name + ":" + std::to_string(v.integer);
        case TK_REAL: {
            char buf[64];
            std::snprintf(buf, sizeof buf, "%.17g", v.real);
            return name + ":" + buf;
        }
        case TK_NAME:
            // An index past the interned names prints as "#n" instead of reading out of range.
            return name + ":" + (v.name < host.names.size() ? host.names[v.name] : "#" + std::to_string(v.name));
        case TK_STRING:
        case TK_EXPR_STRING: return name + ":" + printable(v.string.text, v.string.length);
        case TK_NEWLINE: return name + ":" + std::to_string(v.line);
        case TK_PRIM_PROC:
        case TK_PRIM_FUNC:
        case TK_PRIM_BOTH:
        case TK_PRIM_HTML:
        case TK_SYSVAR:
        case TK_SYSVAR_ARRAY: {
            // Without a resolver, or for an unknown pair, the primitive shows as library.function.
            std::string n = prims ? prims->primitive_name(v.prim.library, v.prim.function) : "";
            if (n.empty()) n = std::to_string(v.prim.library) + "." + std::to_string(v.prim.function);
            return name + ":" + n;
        }
        default: return name;
    }
}

// Only string tokens carry text freed with xfree; the pointer is nulled so the value no longer
// refers to freed text.
void release(int token, TokenValue& v) {
    if (token == TK_STRING || token == TK_EXPR_STRING) {
        xfree(v.string.text);
        v.string.text = nullptr;
    }
}

std::string scan(Lexer& lexer, LexInput input, std::string_view text, FakeHost& host, FakePrims* prims,
                 size_t limit) {
    lexer.begin(input, text, &host, prims);
    TokenValue v;
    int first = lexer.next(&v);
    // Expression input must open with TK_START_EVAL and any other input with TK_START_PROGRAM; a
    // wrong first token is flagged in the output, not fatal.
    int expected_first = input == LexInput::Expression ? TK_START_EVAL : TK_START_PROGRAM;
    std::string out = first == expected_first ? "" : "BAD-START ";
    for (size_t n = 0;; ++n) {
        // The limit is checked before each token, so a scanner that never ends gives output ending
        // in "..." instead of hanging.
        if (n == limit) return out + "...";
        int token = lexer.next(&v);
        out += describe(token, v, host, prims);
        release(token, v);
        if (token == TK_END || token == TK_EOF) return out;
        out += ' ';
    }
}

std::string scan(LexInput input, std::string_view text, FakePrims* prims) {
    Lexer lexer;
    FakeHost host;
    return scan(lexer, input, text, host, prims);
}

std::string scan(std::string_view source) {
    FakePrims prims;
    return scan(LexInput::Source, source, &prims);
}

}  // namespace ox::test
