// compile.cpp - the compiler's entry points and its diagnostics.
#include "compiler/compile.h"

#include <cstdarg>
#include <cstdio>
#include <string>

#include "books/line_table.h"
#include "compiler/book_resolver.h"
#include "compiler/codegen.h"
#include "compiler/lexer.h"
#include "launcher/log.h"
#include "launcher/textfmt.h"
#include "vm/globals.h"

namespace ox {

namespace {

// One lexer per process: it keeps its buffers and the template output
// primitive from one compilation to the next.
Lexer& the_lexer() {
    // The function-local static is built on first use and then lives for the whole process; begin
    // resets its per-compilation state on every compile, while the template output primitive is
    // looked up only while output_known_ is still false.
    static Lexer lexer;
    return lexer;
}

// The lexer of the compilation under way (its line numbers the messages).
Lexer* g_active = nullptr;

// Connects the lexer to the book being compiled: identifiers are interned into the book's name
// table, and lexer diagnostics are logged under the unit's source name, gated on trace level 1.
class UnitHost final : public LexerHost {
public:
    UnitHost(Book* book, const char* source) : book_(book), source_(source) {}
    uint32_t intern_name(std::string_view name) override {
        std::string text(name);
        int32_t id = name_add(&book_->names, text.c_str());
        // A negative result from name_add is handed to the lexer as name index 0, so the lexer
        // always receives an unsigned index.
        return id < 0 ? 0 : uint32_t(id);
    }
    void diagnostic(int line, const char* message) override {
        if (trace_level() >= 1) log_line("%s(%d) : %s", source_, line, message);
    }

private:
    Book* book_;
    const char* source_;
};

// Scoped guard that points g_active at the lexer for one parse and restores the previous value
// when the scope ends, including early returns, so compile_diagnostic can read the current line.
struct ActiveLexer {
    explicit ActiveLexer(Lexer* lexer) : saved(g_active) { g_active = lexer; }
    ~ActiveLexer() { g_active = saved; }
    Lexer* saved;
};

CompileStatus run(CodeGen& gen, LexInput input, std::string_view text) {
    UnitHost host(gen.book, gen.source);
    // begin must run before compile_parse because it rewinds the lexer and binds it to this host;
    // the host is a local, so it lives exactly as long as the parse.
    gen.lexer->begin(input, text, &host, gen.prims);
    ActiveLexer active(gen.lexer);
    // compile_parse returning zero is the only success case; any other value becomes Failed.
    return compile_parse(gen) == 0 ? CompileStatus::Ok : CompileStatus::Failed;
}

}  // namespace

CompileStatus compile_source(const SourceUnit& unit) {
    if (!unit.book) return CompileStatus::Failed;
    BookPrimitiveResolver fallback(unit.book);
    // The fallback resolver is a local, which is enough because run finishes the whole compile
    // before this function returns.
    PrimitiveResolver* prims = unit.primitives ? unit.primitives : &fallback;
    line_table_create(unit.book);
    CodeGen gen(unit.book, unit.source_name, &the_lexer(), prims);
    return run(gen, unit.mode == SourceMode::Template ? LexInput::Template : LexInput::Source, unit.text);
}

CompileStatus compile_expression(const ExpressionUnit& unit) {
    if (!unit.book) return CompileStatus::Failed;
    BookPrimitiveResolver fallback(unit.book);
    PrimitiveResolver* prims = unit.primitives ? unit.primitives : &fallback;
    line_table_create(unit.book);
    CodeGen gen(unit.book, unit.source_name, &the_lexer(), prims);
    gen.eval_mode = true;
    gen.eval = unit.eval;
    // Passing the book's own main record counts as no scope, so only a real function record puts
    // the expression in function scope.
    gen.function = unit.scope && unit.scope != &unit.book->main ? unit.scope : nullptr;
    return run(gen, LexInput::Expression, unit.text);
}

void compile_diagnostic_at(const char* source_name, int line, const char* message) {
    if (trace_level() < 1) return;
    log_line("%s(%d) : %s", source_name ? source_name : "", line, message ? message : "");
}

void compile_diagnostic(const char* source_name, const char* message) {
    // Outside a compilation the reported line is 0; during one it is the lexer's zero-based
    // counter plus one.
    compile_diagnostic_at(source_name, g_active ? g_active->line() + 1 : 0, message);
}

void compile_diagnosticf(const char* source_name, const char* format, ...) {
    va_list args;
    va_start(args, format);
    // The message is fully formatted into a string before va_end, so nothing reads the argument
    // list afterwards.
    std::string text = vformat(format, args);
    va_end(args);
    compile_diagnostic(source_name, text.c_str());
}

}  // namespace ox
