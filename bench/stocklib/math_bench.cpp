// Throughput of the statistics functions and the multi-column sort over a
// million elements, through the stand-in host.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "stocklib/harness.h"  // the unit tests' stand-in host

namespace {

using oxtest::Arg;
using oxtest::Host;

// 1,048,576 elements in each array.
constexpr int kElements = 1 << 20;

std::vector<double> random_numbers(int n) {
    // A fixed seed gives the same numbers on every run, drawn from -1e6 up to 1e6.
    std::mt19937_64 gen(42);
    std::uniform_real_distribution<double> pick(-1e6, 1e6);
    std::vector<double> v(static_cast<size_t>(n));
    for (double& x : v) x = pick(gen);
    return v;
}

Value* number_array(Host& h, const std::vector<double>& v) {
    std::vector<Arg> items(v.begin(), v.end());
    return h.array(items);
}

// Puts the unsorted numbers back (not timed).
void refill(Value* array, const std::vector<double>& v) {
    // Rewrites the kind and the number of each cell in place, so the array needs at least v.size()
    // elements, and each timed sort starts from the same order.
    for (size_t i = 0; i < v.size(); ++i) {
        array->elems[i]->kind = Value::Double;
        array->elems[i]->num = v[i];
    }
}

void BM_SortNumbers(benchmark::State& state) {
    Host h;
    const std::vector<double> v = random_numbers(kElements);
    Value* a = number_array(h, v);
    // The pool size after setup; trim_pool(mark) after each call drops what that call added, so
    // the pool does not grow across iterations.
    size_t mark = h.pool_size();
    for (auto _ : state) {
        state.PauseTiming();
        refill(a, v);
        state.ResumeTiming();
        // The first argument is the element count, which matches the length of the array.
        benchmark::DoNotOptimize(h.call("sort", {kElements, "n", a}).result);
        h.trim_pool(mark);
    }
    state.SetItemsProcessed(state.iterations() * kElements);
}
BENCHMARK(BM_SortNumbers)->Unit(benchmark::kMillisecond);

// A numeric key with an unkeyed text column moving along.
void BM_SortKeyAndTextColumn(benchmark::State& state) {
    Host h;
    const std::vector<double> v = random_numbers(kElements);
    Value* a = number_array(h, v);
    std::vector<Arg> names;
    for (int i = 0; i < kElements; ++i) names.emplace_back("row" + std::to_string(i));
    // The text column is never refilled, so its order is simply whatever the previous sort left.
    Value* t = h.array(names);
    size_t mark = h.pool_size();
    for (auto _ : state) {
        state.PauseTiming();
        refill(a, v);
        state.ResumeTiming();
        benchmark::DoNotOptimize(h.call("sort", {kElements, "-n", a, "", t}).result);
        h.trim_pool(mark);
    }
    state.SetItemsProcessed(state.iterations() * kElements);
}
BENCHMARK(BM_SortKeyAndTextColumn)->Unit(benchmark::kMillisecond);

void BM_SumAvgStddev(benchmark::State& state) {
    Host h;
    Value* a = number_array(h, random_numbers(kElements));
    size_t mark = h.pool_size();
    for (auto _ : state) {
        benchmark::DoNotOptimize(h.call("sum", {a}).result);
        benchmark::DoNotOptimize(h.call("avg", {a}).result);
        benchmark::DoNotOptimize(h.call("stddev", {a}).result);
        h.trim_pool(mark);
    }
    // Three calls each read kElements values, hence the factor 3.
    state.SetItemsProcessed(state.iterations() * 3 * kElements);
}
BENCHMARK(BM_SumAvgStddev)->Unit(benchmark::kMillisecond);

}  // namespace
