// Object memory benchmarks: allocation, key lookup, arithmetic, assignment
// and collection.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "objmem/array.h"
#include "objmem/gc.h"
#include "objmem/valueops.h"

namespace {

std::vector<Value*> g_roots;

void visit_roots(ox::RootVisitor visit, void* closure) {
    for (Value* v : g_roots) visit(v, closure);
}

// A fresh memory of `cells` per block and an empty root set.
struct KeyedHash;
void forget_keyed_hash();
void fresh_memory(int cells) {
    forget_keyed_hash();
    g_roots.clear();
    ox::init_object_memory(cells);
    ox::set_root_enumerator(visit_roots);
}

// A rooted array of n int elements.
Value* live_array(int n) {
    Value* a = ox::new_value();
    g_roots.push_back(a);
    ox::make_array(a, n);
    for (int i = 0; i < n; ++i) ox::set_int(ox::array_get(a, i), i);
    return a;
}

// Allocation with nothing else alive: the collections triggered by an empty
// free list recover nearly every cell.
void BM_AllocSmallLiveSet(benchmark::State& state) {
    fresh_memory(32000);
    live_array(100);
    for (auto _ : state) benchmark::DoNotOptimize(ox::new_value());
    state.SetItemsProcessed(state.iterations());
    state.counters["collections"] = ox::memory_counts().gc_count;
}
BENCHMARK(BM_AllocSmallLiveSet);

// Allocation beside a large live set: each collection marks it again.
void BM_AllocLargeLiveSet(benchmark::State& state) {
    fresh_memory(32000);
    live_array(int(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(ox::new_value());
    state.SetItemsProcessed(state.iterations());
    state.counters["cells"] = double(ox::memory_counts().total);
}
BENCHMARK(BM_AllocLargeLiveSet)->Arg(200000);

std::vector<std::string> key_names(int n, const char* prefix) {
    std::vector<std::string> keys;
    for (int i = 0; i < n; ++i) keys.push_back(prefix + std::to_string(i));
    return keys;
}

// A rooted hash of n keys "key0" .. "key<n-1>", built once per size: filling
// a large hash is far slower than the lookups being measured, and the
// benchmark library calls each function several times.
struct KeyedHash {
    int n = -1;
    Value* hash = nullptr;
    std::vector<std::string> keys;
};
KeyedHash g_keyed;
void forget_keyed_hash() { g_keyed.n = -1; }

const KeyedHash& keyed_hash(int n) {
    if (g_keyed.n != n) {
        fresh_memory(32000);
        g_keyed.hash = live_array(0);
        g_keyed.keys = key_names(n, "key");
        for (const std::string& k : g_keyed.keys) ox::hash_get(g_keyed.hash, k.c_str());
        g_keyed.n = n;
    }
    return g_keyed;
}

void BM_HashGetHit(benchmark::State& state) {
    const KeyedHash& kh = keyed_hash(int(state.range(0)));
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(ox::hash_get(kh.hash, kh.keys[i].c_str()));
        if (++i == kh.keys.size()) i = 0;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_HashGetHit)->Arg(1000)->Arg(100000)->Arg(1000000);

// A lookup of absent keys in the same index.
void BM_HashFindMiss(benchmark::State& state) {
    const KeyedHash& kh = keyed_hash(int(state.range(0)));
    std::vector<std::string> absent = key_names(1000, "other");
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(ox::index_find(kh.hash->arr->index, absent[i].c_str()));
        if (++i == absent.size()) i = 0;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_HashFindMiss)->Arg(1000)->Arg(100000)->Arg(1000000);

// Binding new keys: each round fills a fresh hash with 1000 keys.
void BM_HashGetNewKeys(benchmark::State& state) {
    fresh_memory(32000);
    std::vector<std::string> keys = key_names(1000, "key");
    for (auto _ : state) {
        g_roots.clear();
        Value* h = live_array(0);
        for (const std::string& k : keys) benchmark::DoNotOptimize(ox::hash_get(h, k.c_str()));
    }
    state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_HashGetNewKeys);

void arith_bench(benchmark::State& state, Value* a, Value* b) {
    for (auto _ : state) benchmark::DoNotOptimize(ox::arith(a, b, ox::ARITH_ADD));
    state.SetItemsProcessed(state.iterations());
}

void BM_ArithInt(benchmark::State& state) {
    fresh_memory(32000);
    Value* a = live_array(2);
    arith_bench(state, ox::array_get(a, 0), ox::array_get(a, 1));
}
BENCHMARK(BM_ArithInt);

void BM_ArithDouble(benchmark::State& state) {
    fresh_memory(32000);
    Value* a = live_array(2);
    ox::set_double(ox::array_get(a, 0), 1.5);
    ox::set_double(ox::array_get(a, 1), 2.25);
    arith_bench(state, ox::array_get(a, 0), ox::array_get(a, 1));
}
BENCHMARK(BM_ArithDouble);

// Assignment of a 1,000-element array (ints and texts) into a variable that
// already holds an array of that size.
void BM_Assign1000(benchmark::State& state) {
    fresh_memory(32000);
    Value* src = live_array(1000);
    for (int i = 0; i < 1000; i += 2) ox::set_string(ox::array_get(src, i), "a text of some length");
    Value* dst = live_array(0);
    for (auto _ : state) benchmark::DoNotOptimize(ox::assign(dst, src));
    state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_Assign1000);

// One full collection over 1,000,000 cells: all alive, or none alive.
void BM_Collect1MLive(benchmark::State& state) {
    fresh_memory(1000000);
    live_array(1000000 - 1);
    for (auto _ : state) benchmark::DoNotOptimize(ox::collect_garbage(nullptr));
    state.counters["cells"] = double(ox::memory_counts().total);
}
BENCHMARK(BM_Collect1MLive)->Unit(benchmark::kMillisecond);

void BM_Collect1MGarbage(benchmark::State& state) {
    fresh_memory(1000000);
    for (auto _ : state) {
        state.PauseTiming();
        for (int i = 0; i < 1000000; ++i) ox::new_value();
        state.ResumeTiming();
        benchmark::DoNotOptimize(ox::collect_garbage(nullptr));
    }
    state.counters["cells"] = double(ox::memory_counts().total);
}
BENCHMARK(BM_Collect1MGarbage)->Unit(benchmark::kMillisecond);

}  // namespace
