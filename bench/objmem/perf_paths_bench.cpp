// Benchmarks of the allocator's bulk path, integer remainders and the sweep
// of cells that own no memory.
#include <benchmark/benchmark.h>

#include <vector>

#include "objmem/array.h"
#include "objmem/gc.h"
#include "objmem/valueops.h"

namespace {

std::vector<Value*> g_live;

void visit_live(ox::RootVisitor visit, void* closure) {
    for (Value* v : g_live) visit(v, closure);
}

void start_memory() {
    g_live.clear();
    ox::init_object_memory(32000);
    ox::set_root_enumerator(visit_live);
}

// A program's `local a[n]`: one array of n nil cells in a memory that grows
// to hold it (a fresh memory each time, outside the timing).
void BM_MakeLargeArray(benchmark::State& state) {
    int n = int(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        start_memory();
        Value* a = ox::new_value();
        g_live.push_back(a);
        state.ResumeTiming();
        benchmark::DoNotOptimize(ox::make_array(a, n));
    }
    state.SetItemsProcessed(state.iterations() * n);
    state.counters["collections"] = ox::memory_counts().gc_count;
}
BENCHMARK(BM_MakeLargeArray)->Arg(100000)->Arg(1000000)->Arg(4000000)->Unit(benchmark::kMillisecond);

// `%` on two int cells, as in loop bodies.
void BM_ArithIntMod(benchmark::State& state) {
    start_memory();
    Value* a = ox::new_int(1234567);
    Value* b = ox::new_int(1000003);
    g_live = {a, b};
    for (auto _ : state) benchmark::DoNotOptimize(ox::arith(a, b, ox::ARITH_MOD));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ArithIntMod);

// A collection that frees 1M numbers and short strings: the sweep touches
// every cell but nothing owns memory.
void BM_SweepPlainGarbage(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        start_memory();
        ox::reserve_cells(1000000);
        for (int i = 0; i < 1000000; ++i) {
            if (i & 1)
                ox::new_int(i);
            else
                ox::new_string("short");
        }
        state.ResumeTiming();
        benchmark::DoNotOptimize(ox::collect_garbage(nullptr));
    }
    state.SetItemsProcessed(state.iterations() * 1000000);
}
BENCHMARK(BM_SweepPlainGarbage)->Unit(benchmark::kMillisecond);

}  // namespace
