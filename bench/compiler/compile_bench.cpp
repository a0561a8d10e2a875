// Compile throughput: a generated program of functions, loops, conditions,
// literals and interpolated strings, compiled into a fresh book per round.
// Reports lines per second and the process's peak resident size.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <string>

#include "books/book.h"
#include "compiler/compile.h"
#include "launcher/log.h"
#include "prims/primmgr.h"
#include "support/sample_program.h"

namespace {

void BM_CompileProgram(benchmark::State& state) {
    static bool ready = [] {
        ox::load_default_library();
        ox::set_trace_level(0);
        return true;
    }();
    (void)ready;
    const int lines = int(state.range(0));
    const std::string src = oxbench::sample_program(lines / 10);  // ten lines a function
    for (auto _ : state) {
        ox::Book* book = ox::book_new("bench.ryb");
        ox::SourceUnit unit;
        unit.book = book;
        unit.source_name = "bench.ryx";
        unit.text = src;
        if (ox::compile_source(unit) != ox::CompileStatus::Ok) state.SkipWithError("did not compile");
        benchmark::DoNotOptimize(book->code_length);
        ox::book_free(book);
    }
    state.counters["lines/s"] = benchmark::Counter(double(lines) * double(state.iterations()),
                                                   benchmark::Counter::kIsRate);
    state.SetBytesProcessed(int64_t(src.size()) * state.iterations());
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    state.counters["peak_rss_MB"] = double(usage.ru_maxrss) / 1024.0;
}
// Linear in the size: the rate should stay flat from 10,000 to 100,000 lines.
BENCHMARK(BM_CompileProgram)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace
