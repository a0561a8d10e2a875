// fuzz_deserialize - the value text reader over arbitrary bytes.
//
// Any text must read as a value or as none, without reading past its end.
// What was read must survive the round trip: its written form reads back to
// a value that writes the same bytes again, and a deep copy of it (which
// clones key indexes) writes them too.
//
//   fuzz_deserialize -max_total_time=600 -jobs=1 corpus/
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "launcher/log.h"
#include "quiet_log.h"
#include "launcher/stream.h"
#include "objmem/valueops.h"
#include "objmem/value.h"

namespace {

std::vector<Value*> g_roots;

void visit_roots(ox::RootVisitor visit, void* closure) {
    for (Value* v : g_roots) visit(v, closure);
}

struct Setup {
    Setup() {
        ox::init_object_memory(4096);
        ox::set_root_enumerator(visit_roots);
        oxfuzz::quiet_log();
        ox::set_trace_level(1);
    }
};

// The written form of v as a string (the writer's text freed).
std::string written(Value* v) {
    char* text = ox::serialize(v);
    std::string out(text);
    ox::free_serialized(text);
    return out;
}

[[noreturn]] void fail(const char* what, const std::string& want, const std::string& got) {
    std::fprintf(stderr, "%s: %zu bytes written, %zu bytes after the round trip\n", what, want.size(), got.size());
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Setup setup;
    // The reader takes a terminated text; an embedded zero ends it early.
    std::string input(reinterpret_cast<const char*>(data), size);
    g_roots.clear();

    Value* first = ox::deserialize(input.c_str());
    if (!first) return 0;
    g_roots.push_back(first);
    std::string once = written(first);

    Value* second = ox::deserialize(once.c_str());
    if (!second) fail("the written form of a value does not read back", once, "");
    g_roots.push_back(second);
    std::string twice = written(second);
    if (twice != once) fail("reading the written form changes it", once, twice);

    Value* copy = ox::copy_value(first);
    if (written(copy) != once) fail("a deep copy writes differently", once, written(copy));

    g_roots.clear();
    return 0;
}
