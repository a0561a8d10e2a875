// Throughput of the default library's line I/O and large-text functions,
// measured through the stand-in host (no interpreter loop around the calls).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "stocklib/harness.h"  // the unit tests' stand-in host

namespace {

using oxtest::Host;

// A text file of about `bytes` bytes in lines of 20 to 60 bytes.
std::string make_file(size_t bytes) {
    // The process id keeps concurrent runs from sharing the file.
    std::string path = "/tmp/ox_bench_stocklib_" + std::to_string(getpid()) + ".txt";
    std::ofstream f(path, std::ios::binary);
    size_t written = 0;
    for (int i = 0; written < bytes; ++i) {
        std::string line = "line " + std::to_string(i) + "," + std::string(i % 40, 'x') + ",the quick brown fox\n";
        f << line;
        written += line.size();
    }
    return path;
}

void BM_ReadlinePrint(benchmark::State& state) {
    // The argument counts megabytes: 16 << 20 is 16,777,216 bytes.
    const size_t bytes = static_cast<size_t>(state.range(0)) << 20;
    std::string in = make_file(bytes);
    std::string out = in + ".out";
    for (auto _ : state) {
        // A fresh host each round, so its handles and pool start empty; building the host is part
        // of the time.
        Host h;
        int r = static_cast<int>(h.call("open", {in, 2}).num());
        int w = static_cast<int>(h.call("open", {out, 0}).num());
        long lines = 0;
        size_t mark = h.pool_size();
        for (;;) {
            oxtest::Outcome o = h.call("readline", {r});
            // Any nonzero status ends the loop, whether at end of file or on a failed read.
            if (o.status != 0) break;
            h.call("print", {o.result, w});
            h.trim_pool(mark);
            ++lines;
        }
        h.call("close");
        benchmark::DoNotOptimize(lines);
    }
    // Counted against the requested size, not the file's exact length.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
    std::remove(in.c_str());
    std::remove(out.c_str());
}
BENCHMARK(BM_ReadlinePrint)->Arg(16)->Unit(benchmark::kMillisecond);

// Each piece is "item<i>,", so 200,000 pieces end with a comma.
std::string big_text(size_t pieces) {
    std::string s;
    for (size_t i = 0; i < pieces; ++i) s += "item" + std::to_string(i) + ",";
    return s;
}

void BM_Replace(benchmark::State& state) {
    Host h;
    Value* text = h.make(big_text(static_cast<size_t>(state.range(0))));
    size_t mark = h.pool_size();
    for (auto _ : state) {
        // Each comma becomes two characters, so the output is longer than the input; throughput is
        // counted on the input.
        benchmark::DoNotOptimize(h.call("replace", {text, ",", ";;"}).result);
        h.trim_pool(mark);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text->text.size()));
}
BENCHMARK(BM_Replace)->Arg(200000)->Unit(benchmark::kMillisecond);

void BM_SplitJoin(benchmark::State& state) {
    Host h;
    Value* text = h.make(big_text(static_cast<size_t>(state.range(0))));
    size_t mark = h.pool_size();
    for (auto _ : state) {
        // Both the split parts and the joined text are dropped by trim_pool before the next round.
        oxtest::Outcome parts = h.call("split", {",", text});
        benchmark::DoNotOptimize(h.call("join", {";", parts.result}).result);
        h.trim_pool(mark);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text->text.size()));
}
BENCHMARK(BM_SplitJoin)->Arg(200000)->Unit(benchmark::kMillisecond);

}  // namespace
