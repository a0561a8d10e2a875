// A WHERE + ORDER BY query over a 100k-record data file, driven through the
// stand-in host: the library's side of a query (reading and splitting lines,
// filling RLINE, sorting, building the rows). WHERE is a host function here,
// reading the row through RLINE as a compiled script expression would.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>

#include "stocklib/harness.h"  // the unit tests' stand-in host

namespace {

using oxtest::Arg;
using oxtest::Host;

constexpr int kRecords = 100000;

// "id,region,qty,price" lines, the same data as scripts/sql_report.py makes.
std::string make_data() {
    std::string path = "/tmp/ox_bench_sql_" + std::to_string(getpid()) + ".csv";
    std::ofstream f(path, std::ios::binary);
    static const char* regions[] = {"north", "south", "east", "west"};
    for (int i = 0; i < kRecords; ++i)
        f << i << ',' << regions[i % 4] << ',' << (i * 7919) % 1000 << ',' << (i % 97) / 10.0 << '\n';
    return path;
}

Host* g_host;
std::function<Value*()> g_where;

void BM_QueryWhereOrder(benchmark::State& state) {
    std::string path = make_data();
    Host h;
    g_host = &h;
    LibContext* c = h.context();
    // FROM and WHERE are the only two texts this query compiles.
    c->compile_expr = [](LibContext*, const char* text) -> void* {
        return std::string(text) == "RLINE[2] > 500" ? &g_where : nullptr;
    };
    c->run_expr = [](LibContext*, void* handle) { return (*static_cast<std::function<Value*()>*>(handle))(); };
    c->free_expr = [](LibContext*, void*) { return 0; };
    c->eval = [](LibContext*, const char*) { return g_host->call("fileread", {g_host->source_path}).result; };
    h.source_path = path;
    g_where = [&h] {
        double qty = std::atof(h.read_var("RLINE", {2}).text().c_str());
        return h.make(Arg(qty > 500 ? 1 : 0));
    };
    h.call("fformat", {1, 0, "id", ",", "region", ",", "qty", ",", "price", ","});
    size_t mark = h.pool_size();
    long kept = 0;
    for (auto _ : state) {
        h.call("xsql", {"select id, region, qty from fileread(file) where qty > 500 order by qty num desc, id"});
        oxtest::Outcome rows = h.call("xfetch");
        kept = rows.is_array() ? static_cast<long>(rows.result->elems.size()) : 0;
        h.call("xclose");
        h.trim_pool(mark);
    }
    state.counters["rows_kept"] = static_cast<double>(kept);
    state.SetItemsProcessed(state.iterations() * kRecords);
    std::remove(path.c_str());
}
BENCHMARK(BM_QueryWhereOrder)->Unit(benchmark::kMillisecond);

}  // namespace
