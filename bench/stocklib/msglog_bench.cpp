// Message log browsing over a 100k-line log: indexing it (con_refresh),
// stepping through every message (con_get_mess) and a search that scans all
// texts (con_find_mess). Counters give messages per second.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "stocklib/harness.h"  // the unit tests' stand-in host

namespace {

using oxtest::Host;

constexpr int kLines = 100000;

// A structured log of kLines lines (about 8 MB), written once.
const std::string& log_file() {
    static const std::string path = [] {
        std::string p = "/tmp/ox_bench_msglog_" + std::to_string(getpid()) + ".txt";
        std::ofstream f(p, std::ios::binary);
        for (int i = 0; i < kLines; ++i)
            f << "20261213 10:" << (i / 60) % 60 << ":" << i % 60 << "?host" << i % 16 << "?AP" << 10000 + i % 300
              << "E?job" << i % 40 << "?user" << i % 7 << "?request " << i << " handled in " << i % 997
              << " ms with some more words to read\n";
        std::atexit([] { std::remove(log_file().c_str()); });
        return p;
    }();
    return path;
}

// Opens and indexes the log; the handle.
int open_indexed(Host& h) {
    Value* handle = h.new_cell();
    h.call("con_open", {log_file(), handle});
    h.call("con_refresh", {handle});
    return static_cast<int>(handle->num);
}

void BM_MsgLogRefresh(benchmark::State& state) {
    log_file();
    for (auto _ : state) {
        Host h;
        h.trace_level = 0;  // the library's cost, not the host's log
        benchmark::DoNotOptimize(open_indexed(h));
    }
    state.counters["lines/s"] = benchmark::Counter(double(kLines) * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_MsgLogRefresh)->Unit(benchmark::kMillisecond);

void BM_MsgLogGetMessAll(benchmark::State& state) {
    Host h;
    h.trace_level = 0;
    int handle = open_indexed(h);
    Value* v[5];
    for (Value*& x : v) x = h.new_cell();
    size_t mark = h.pool_size();
    long walked = 0;
    for (auto _ : state) {
        for (int n = -1;;) {
            n = static_cast<int>(h.call("con_get_mess", {handle, 1, n, v[0], v[1], v[2], v[3], v[4]}).num());
            h.trim_pool(mark);
            if (n < 0) break;
            ++walked;
        }
    }
    state.counters["lines/s"] = benchmark::Counter(double(walked), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_MsgLogGetMessAll)->Unit(benchmark::kMillisecond);

// A filter that lets one message in 16 through: the walk skips in memory.
void BM_MsgLogGetMessFiltered(benchmark::State& state) {
    Host h;
    h.trace_level = 0;
    int handle = open_indexed(h);
    h.call("con_select_param", {handle, 5, "host3"});
    Value* v[5];
    for (Value*& x : v) x = h.new_cell();
    size_t mark = h.pool_size();
    for (auto _ : state) {
        for (int n = -1;;) {
            n = static_cast<int>(h.call("con_get_mess", {handle, 1, n, v[0], v[1], v[2], v[3], v[4]}).num());
            h.trim_pool(mark);
            if (n < 0) break;
        }
    }
    state.counters["lines/s"] = benchmark::Counter(double(kLines) * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_MsgLogGetMessFiltered)->Unit(benchmark::kMillisecond);

// A search text no message holds: every text is read back from the file.
void BM_MsgLogFindMissing(benchmark::State& state) {
    Host h;
    h.trace_level = 0;
    int handle = open_indexed(h);
    for (auto _ : state) benchmark::DoNotOptimize(h.call("con_find_mess", {handle, 1, -1, "no such words"}).num());
    state.counters["lines/s"] = benchmark::Counter(double(kLines) * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_MsgLogFindMissing)->Unit(benchmark::kMillisecond);

}  // namespace
