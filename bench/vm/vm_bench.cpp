// vm_bench.cpp - dispatch speed of the instruction loop on hand-assembled
// loops: instructions per second on a counting loop over a local, calls per
// second on a loop calling a one-argument user function, and primitive
// calls per second.
#include <benchmark/benchmark.h>

#include "objmem/gc.h"
#include "objmem/value.h"
#include "prims/core.h"
#include "prims/primmgr.h"
#include "vm/book_asm.h"
#include "vm/globals.h"
#include "vm/vm.h"

namespace {

using namespace oxtest;

// One machine with CORE bound; roots are its stack and the registry.
struct Machine {
    VM* vm = nullptr;
    BookRegistry* registry = nullptr;
    Book* book = nullptr;

    static inline Machine* current = nullptr;
    static void roots(RootVisitor visit, void* closure) {
        if (!current) return;
        vm_visit_roots(current->vm, visit, closure);
        registry_visit_roots(current->registry, visit, closure);
    }

    explicit Machine(Book* b) : book(b) {
        init_object_memory(0);
        registry = registry_new(nullptr);
        vm = create_vm(10000);
        vm->registry = registry;
        current = this;
        set_root_enumerator(roots);
        install_library_hooks();
        int n = -1;
        bind_library(vm, core_descriptor(), &n);
        book_init_resources(registry, vm, book);
    }
    ~Machine() {
        set_root_enumerator(nullptr);
        current = nullptr;
        book_free(book);
        registry_free(registry);
        free_vm(vm);
    }
    int run_main() {
        reset_stack(vm);
        push_frame(vm, 0, nullptr, &book->main);
        vm->book = book;
        vm->pc = book->code;
        return run(vm);
    }
};

// main: f() ; f has local i: while i < n: i = i + 1  (10 instructions a round)
Book* counting_loop(int n) {
    Assembler a;
    a.call("f", 0).op(Op::EXIT);
    a.function("f", {}, {"i"});
    a.op(Op::ENTER, 0).op(Op::PUSH_LOCAL, 1).push_int(0).op(Op::ASSIGN).op(Op::POP);
    a.label("top");
    a.op(Op::PUSH_LOCAL, 1).op(Op::PUSH_LOCAL, 1).push_int(1).arith(ARITH_ADD).op(Op::ASSIGN).op(Op::POP);
    a.op(Op::PUSH_LOCAL, 1).push_int(n).compare(CMP_LT).jump(Op::JUMP_IF_TRUE, "top");
    a.op(Op::PUSH_LOCAL, 1).op(Op::RETURN);
    return a.finish();
}

// main: f() ; f: while i < n: g(i); i = i + 1 ; g(x): return x
Book* calling_loop(int n) {
    Assembler a;
    a.call("f", 0).op(Op::EXIT);
    a.function("f", {}, {"i"});
    a.op(Op::ENTER, 0).op(Op::PUSH_LOCAL, 1).push_int(0).op(Op::ASSIGN).op(Op::POP);
    a.label("top");
    a.op(Op::PUSH_LOCAL, 1).call("g", 1).op(Op::POP);
    a.op(Op::PUSH_LOCAL, 1).op(Op::PUSH_LOCAL, 1).push_int(1).arith(ARITH_ADD).op(Op::ASSIGN).op(Op::POP);
    a.op(Op::PUSH_LOCAL, 1).push_int(n).compare(CMP_LT).jump(Op::JUMP_IF_TRUE, "top");
    a.op(Op::PUSH_LOCAL, 1).op(Op::RETURN);
    a.function("g", {"x"});
    a.op(Op::ENTER, 0).op(Op::PUSH_ARG, 0).op(Op::RETURN);
    return a.finish();
}

// The same loop calling the CORE primitive isnull(i) instead of g.
Book* primitive_loop(int n) {
    Assembler a;
    a.call("f", 0).op(Op::EXIT);
    a.function("f", {}, {"i"});
    a.op(Op::ENTER, 0).op(Op::PUSH_LOCAL, 1).push_int(0).op(Op::ASSIGN).op(Op::POP);
    a.label("top");
    a.op(Op::PUSH_LOCAL, 1).prim(0, CoreIsnull, 1).op(Op::POP);
    a.op(Op::PUSH_LOCAL, 1).op(Op::PUSH_LOCAL, 1).push_int(1).arith(ARITH_ADD).op(Op::ASSIGN).op(Op::POP);
    a.op(Op::PUSH_LOCAL, 1).push_int(n).compare(CMP_LT).jump(Op::JUMP_IF_TRUE, "top");
    a.op(Op::PUSH_LOCAL, 1).op(Op::RETURN);
    return a.finish();
}

constexpr int kRounds = 1000000;

void BM_Instructions(benchmark::State& state) {
    Machine m(counting_loop(kRounds));
    for (auto _ : state) benchmark::DoNotOptimize(m.run_main());
    // 10 instructions a round
    state.counters["instr/s"] =
        benchmark::Counter(double(state.iterations()) * kRounds * 10, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Instructions)->Unit(benchmark::kMillisecond);

void BM_Calls(benchmark::State& state) {
    Machine m(calling_loop(kRounds));
    for (auto _ : state) benchmark::DoNotOptimize(m.run_main());
    state.counters["calls/s"] = benchmark::Counter(double(state.iterations()) * kRounds, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Calls)->Unit(benchmark::kMillisecond);

void BM_PrimitiveCalls(benchmark::State& state) {
    Machine m(primitive_loop(kRounds));
    for (auto _ : state) benchmark::DoNotOptimize(m.run_main());
    state.counters["calls/s"] = benchmark::Counter(double(state.iterations()) * kRounds, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PrimitiveCalls)->Unit(benchmark::kMillisecond);

}  // namespace
