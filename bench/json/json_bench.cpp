// Throughput of json_to_value and json_from_value on a generated document of
// about 1 MB (objects, arrays, strings with escapes, integers, doubles,
// literals), measured as megabytes of that document per second.
//
//   bench_json [--doc=PATH] [benchmark flags]
// --doc writes the document to PATH first, so that other tools can be timed
// on the same bytes (compare.py does).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "json/json_parse.h"
#include "launcher/runtime.h"
#include "objmem/value.h"
#include "prims/context.h"
#include "prims/primmgr.h"

namespace {

// A deterministic document of records such as a web service returns.
std::string make_document(size_t bytes) {
    // The doubled backslashes put backslash escape sequences into the JSON text itself, so the
    // reader has to unescape them in names and tags.
    static const char* const kWords[] = {"alpha", "beta", "gamma", "delta", "Z\\u00fcrich", "tab\\there",
                                         "quote\\\"d", "path\\/to", "\\uD83D\\uDE00 smile", "plain text"};
    std::string doc = "{\"generated\":\"bench\",\"records\":[";
    unsigned seed = 12345;
    // A linear congruential step with a fixed seed, so every run builds the same bytes; each call
    // yields a value from 0 to 65535, and `next() % 10` picks one of the ten words.
    auto next = [&seed] { return seed = seed * 1103515245u + 12345u, (seed >> 8) & 0xFFFF; };
    // The size is checked only between records, so the document ends up to one record past
    // `bytes`, plus the closing "]}".
    for (int i = 0; doc.size() < bytes; ++i) {
        if (i) doc += ",";
        doc += "{\"id\":" + std::to_string(i) + ",\"name\":\"" + kWords[next() % 10] + " " + std::to_string(next()) + "\"";
        doc += ",\"score\":" + std::to_string(next() % 1000) + "." + std::to_string(next() % 100);
        doc += ",\"active\":" + std::string(next() % 2 ? "true" : "false") + ",\"parent\":null";
        doc += ",\"tags\":[";
        for (unsigned t = 0, n = next() % 5; t < n; ++t) doc += std::string(t ? "," : "") + "\"" + kWords[next() % 10] + "\"";
        // x ranges from -30000 to 35535; y is negative and written with an exponent; the label
        // holds 0 to 39 'x' characters.
        doc += "],\"point\":{\"x\":" + std::to_string(int(next()) - 30000) + ",\"y\":-" + std::to_string(next() % 90) +
               ".5e-2,\"label\":\"" + std::string(next() % 40, 'x') + "\"}";
        // Adds a nested array, an empty array and an object whose member is an empty string.
        doc += ",\"history\":[[" + std::to_string(next()) + "," + std::to_string(next()) + "],[],{\"note\":\"\"}]}";
    }
    return doc + "]}";
}

const std::string& document() {
    // Built on the first call only, at least 1,048,576 bytes; every benchmark and the --doc option
    // share these bytes.
    static const std::string doc = make_document(1 << 20);
    return doc;
}

// A library context that passes one argument and keeps the status.
struct Call {
    Value* arg = nullptr;
    int status = 0;
    LibContext context{};
    PrimLibrary* lib = nullptr;

    // Points the library search path at OX_TEST_BIN_DIR only while json.olb loads, then restores
    // it; if the load fails, `lib` stays null and the benchmarks skip.
    Call() {
        std::vector<std::string> saved = ox::library_search_path();
        ox::library_search_path() = {OX_TEST_BIN_DIR};
        lib = ox::load_library("json.olb");
        ox::library_search_path() = saved;
        // The callbacks are captureless lambdas, so they reach this Call only through libData; a
        // Call must stay where it was built.
        context.libData = this;
        context.library = lib;
        context.valueOps = ox::value_ops();
        // Only argument 0 exists; any other index gets nullptr.
        context.get_arg = [](LibContext* c, int i) { return i == 0 ? static_cast<Call*>(c->libData)->arg : nullptr; };
        context.set_status = [](LibContext* c, int code) {
            static_cast<Call*>(c->libData)->status = code;
            return 0;
        };
    }
    // Passes an argument count of 1; on a nonzero return it prints the status last set through
    // set_status, and the result may still be nullptr.
    Value* run(int row, Value* argument) {
        arg = argument;
        Value* result = nullptr;
        const PrimEntry* e = &lib->primitives[row];
        if (e->handler(&context, e->kinds, 1, e, &result) != 0) std::fprintf(stderr, "status %d\n", status);
        return result;
    }
};

// The root enumerator visits it only while it is non-null, and each benchmark clears it when it
// ends.
Value* g_root = nullptr;  // survives collections between iterations

void setup_memory() {
    // Runs once per process, because object memory and the root enumerator are shared by both
    // value benchmarks.
    static bool done = [] {
        ox::init_object_memory(1 << 20);
        ox::set_root_enumerator([](ox::RootVisitor visit, void* closure) {
            if (g_root) visit(g_root, closure);
        });
        return true;
    }();
    (void)done;
}

// The reader alone: text to parse tree, no values.
void BM_ReadTree(benchmark::State& state) {
    oxjson::Document doc;
    for (auto _ : state) {
        if (oxjson::parse(document().data(), document().size(), doc) != oxjson::ParseOk)
            return state.SkipWithError("the document was refused");
        benchmark::DoNotOptimize(doc.nodes.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(document().size()));
}
BENCHMARK(BM_ReadTree)->Unit(benchmark::kMillisecond);

void BM_JsonToValue(benchmark::State& state) {
    setup_memory();
    Call call;
    if (!call.lib) return state.SkipWithError("json.olb not found");
    // The input text is held in g_root, so it stays rooted while row 0 allocates; each result is
    // left unrooted.
    g_root = ox::new_value();
    ox::set_string(g_root, document().c_str());
    for (auto _ : state) {
        ox::StickySection section;  // as around every primitive call
        benchmark::DoNotOptimize(call.run(0, g_root));
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(document().size()));
    g_root = nullptr;
}
BENCHMARK(BM_JsonToValue)->Unit(benchmark::kMillisecond);

void BM_JsonFromValue(benchmark::State& state) {
    setup_memory();
    Call call;
    if (!call.lib) return state.SkipWithError("json.olb not found");
    Value* text = ox::new_value();
    ox::set_string(text, document().c_str());
    {
        ox::StickySection section;
        // Parses once, outside the timing, and roots the result, so the tree survives the
        // collections that the timed writes trigger.
        g_root = call.run(0, text);
    }
    size_t written = 0;
    for (auto _ : state) {
        ox::StickySection section;
        Value* out = call.run(1, g_root);
        int len = 0;
        // Only the output length is read; written_bytes reports it from the last iteration.
        ox::value_text(out, nullptr, &len);
        written = size_t(len);
    }
    // measured against the same document as the reader, whatever the indentation adds
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(document().size()));
    state.counters["written_bytes"] = double(written);
    g_root = nullptr;
}
BENCHMARK(BM_JsonFromValue)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        // Handles only the first --doc= argument and shifts the later arguments down, so
        // benchmark::Initialize never sees it.
        if (std::strncmp(argv[i], "--doc=", 6) == 0) {
            std::ofstream(argv[i] + 6, std::ios::binary) << document();
            for (int j = i; j + 1 < argc; ++j) argv[j] = argv[j + 1];
            --argc;
            break;
        }
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
