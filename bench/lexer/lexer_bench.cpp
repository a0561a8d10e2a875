// Scanner throughput: tokens and bytes per second over a generated program
// and a generated template, with a name table and a small library table like
// a real book's, so identifier classification is part of the cost.
#include <benchmark/benchmark.h>

#include <string>
#include <unordered_map>

#include "compiler/lexer.h"
#include "objmem/alloc.h"
#include "support/sample_program.h"

namespace {

class Prims : public ox::PrimitiveResolver {
public:
    ox::PrimitiveInfo find(std::string_view name) override {
        auto it = rows_.find(std::string(name));
        return it == rows_.end() ? ox::PrimitiveInfo{} : it->second;
    }
    ox::PrimitiveInfo find_in(int, std::string_view) override { return {}; }
    std::string primitive_name(int, int) override { return {}; }

private:
    std::unordered_map<std::string, ox::PrimitiveInfo> rows_{
        {"html", {8, 0, -1, 1}}, {"length", {1, 1, -1, 1}}, {"print", {3, 2, -1, 1}}};
};

class Host : public ox::LexerHost {
public:
    // try_emplace gives a new name the current table size as its id and returns the stored id for
    // a repeat, so "a", "b", "a" give 0, 1, 0.
    uint32_t intern_name(std::string_view name) override {
        return names_.try_emplace(std::string(name), uint32_t(names_.size())).first->second;
    }
    // Diagnostics and notices are dropped, so no output cost enters the timing.
    void diagnostic(int, const char*) override {}
    void log_notice(int, const char*) override {}

private:
    std::unordered_map<std::string, uint32_t> names_;
};

// Each row adds two lines, with two interpolations and one rif tag, so page(10000) is 20,002
// lines.
std::string page(int rows) {
    std::string src = "<html><body><table>\n";
    for (int i = 0; i < rows; ++i) {
        src += "<tr><td class=\"cell\">Row " + std::to_string(i) + ": ${name} and ${total * 2}</td></tr>\n";
        src += "<rif total gt 100><td>big</td></rif>\n";
    }
    return src + "</table></body></html>\n";
}

// The host lives across iterations, so after the first pass the name table already holds every
// name and interning only looks names up.
void run(benchmark::State& state, ox::LexInput input, const std::string& text) {
    ox::Lexer lexer;
    Prims prims;
    Host host;
    int64_t tokens = 0;
    for (auto _ : state) {
        lexer.begin(input, text, &host, &prims);
        ox::TokenValue v;
        for (;;) {
            int t = lexer.next(&v);
            ++tokens;
            // The caller owns each string token's text; without this free, memory would grow with
            // every pass.
            if (t == ox::TK_STRING || t == ox::TK_EXPR_STRING) ox::xfree(v.string.text);
            // The end token is counted too, and either TK_END or TK_EOF ends a pass.
            if (t == ox::TK_END || t == ox::TK_EOF) break;
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
    state.counters["tokens/s"] = benchmark::Counter(double(tokens), benchmark::Counter::kIsRate);
}

void BM_ScanProgram(benchmark::State& state) { run(state, ox::LexInput::Source, oxbench::sample_program(10000)); }
void BM_ScanTemplate(benchmark::State& state) { run(state, ox::LexInput::Template, page(10000)); }

BENCHMARK(BM_ScanProgram)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScanTemplate)->Unit(benchmark::kMillisecond);

}  // namespace
