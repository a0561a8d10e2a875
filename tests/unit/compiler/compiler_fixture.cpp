/*
 * Compiles test source into fresh books while capturing everything the compiler logs. SetUp loads
 * the default library once, points the log at an in-memory Stream whose callbacks append to the
 * fixture's log_, and sets trace level 1. compile and compile_expression clear log_, run the
 * compiler, and copy log_ into a Compiled record kept in units_. TearDown frees owned books and
 * detaches the log. split_ops reduces a code listing to "OP operand" strings for comparison.
 */
#include "compiler_fixture.h"

#include <cstdarg>
#include <cstdio>
#include <sstream>

#include "books/listing.h"
#include "launcher/log.h"
#include "oxtal_stream.h"
#include "prims/primmgr.h"
#include "vm/globals.h"

namespace oxtest {

namespace {

// A log stream that appends everything to a string.
std::string* g_sink = nullptr;

// The callbacks write to g_sink, which SetUp sets and TearDown clears. While it is null, output is
// dropped.
int sink_printf(Stream*, const char* format, va_list args) {
    if (!g_sink) return 0;
    va_list copy;
    // vsnprintf consumes a va_list, so the measuring call uses a copy and the writing call uses
    // the original.
    va_copy(copy, args);
    int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (n <= 0) return n;
    // One extra byte holds the NUL that vsnprintf writes, and the resize then removes it.
    std::string piece(size_t(n) + 1, '\0');
    std::vsnprintf(piece.data(), piece.size(), format, args);
    piece.resize(size_t(n));
    g_sink->append(piece);
    return n;
}
int sink_puts(Stream*, const char* text) {
    if (g_sink && text) g_sink->append(text);
    return 0;
}
int sink_putc(Stream*, int c) {
    if (g_sink) g_sink->push_back(char(c));
    return c;
}
int sink_flush(Stream*) { return 0; }

// Only four callbacks are set; Stream s{} zero-initialises every other member.
Stream g_stream = [] {
    Stream s{};
    s.printf = sink_printf;
    s.puts = sink_puts;
    s.putc = sink_putc;
    s.flush = sink_flush;
    return s;
}();

}  // namespace

int32_t name_find_text(ox::Book* book, const char* text) { return ox::name_find(&book->names, text); }

std::vector<std::string> split_ops(const std::string& listing) {
    std::vector<std::string> out;
    std::istringstream in(listing);
    std::string line;
    while (std::getline(in, line)) {
        // Lines under 6 characters, such as empty ones, cannot carry the position prefix.
        if (line.size() < 6) continue;
        std::string rest = line.substr(6);  // drop "0012  "
        // collapse the padding between the opcode and its operands
        std::string op, operand;
        size_t sp = rest.find(' ');
        if (sp == std::string::npos) {
            out.push_back(rest);
            continue;
        }
        op = rest.substr(0, sp);
        // "PUSH_INT         1" becomes "PUSH_INT 1". A line with no space, such as "HALT", was
        // kept whole above.
        size_t start = rest.find_first_not_of(' ', sp);
        operand = start == std::string::npos ? "" : rest.substr(start);
        out.push_back(operand.empty() ? op : op + " " + operand);
    }
    return out;
}

std::string Compiled::code() const {
    // A book without code gives an empty listing, so ops() returns an empty vector.
    return book && book->code ? ox::code_listing(book, 0, uint32_t(book->code_length)) : std::string();
}

std::vector<std::string> Compiled::ops() const { return split_ops(code()); }

std::vector<std::string> Compiled::ops(uint32_t from, uint32_t to) const {
    return split_ops(ox::code_listing(book, from, to));
}

void CompilerTest::SetUp() {
    // A static local is initialised once per process, so only the first test loads the library.
    static bool libraries = [] {
        ox::load_default_library();
        return true;
    }();
    (void)libraries;
    g_sink = &log_;
    ox::log_set_stream(&g_stream);
    // At trace level 1 compiler messages reach the log. The diagnostics test shows that level 0
    // logs nothing.
    ox::set_trace_level(1);
}

void CompilerTest::TearDown() {
    for (Compiled* c : units_) {
        // A book handed to compile_expression belongs to an earlier unit. Freeing only owned books
        // frees each book once.
        if (c->owned) ox::book_free(c->book);
        delete c;
    }
    units_.clear();
    ox::log_set_stream(nullptr);
    g_sink = nullptr;
}

Compiled& CompilerTest::compile(const std::string& source, ox::SourceMode mode) {
    auto* c = new Compiled;
    units_.push_back(c);
    c->book = ox::book_new("test.ryb");
    ox::SourceUnit unit;
    unit.book = c->book;
    unit.source_name = "test.ryx";
    unit.text = source;
    unit.mode = mode;
    // Clearing log_ per compile keeps each unit's diagnostics to its own messages.
    log_.clear();
    c->status = ox::compile_source(unit);
    c->diagnostics = log_;
    return *c;
}

Compiled& CompilerTest::compile_expression(const std::string& text, ox::Book* book, ox::FunctionRecord* scope,
                                           ox::EvalScope* eval) {
    auto* c = new Compiled;
    units_.push_back(c);
    if (!book) {
        book = ox::book_new("test.ryb");
    } else {
        c->owned = false;  // the expression's code replaces the book's own
    }
    c->book = book;
    ox::ExpressionUnit unit;
    unit.book = book;
    unit.scope = scope;
    unit.source_name = "test.ryx";
    unit.text = text;
    unit.eval = eval;
    log_.clear();
    c->status = ox::compile_expression(unit);
    c->diagnostics = log_;
    return *c;
}

}  // namespace oxtest
