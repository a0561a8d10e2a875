// fuzz_json - the json library's reader over arbitrary bytes.
//
// Any text must be accepted or refused without reading past its end,
// recursing without bound or crashing. An accepted text must become a value
// whose JSON text reads back to the same value: the same containers and
// keys, and the same texts (the writer writes every scalar as its text, and
// an empty hash as an empty array).
//
//   fuzz_json -max_total_time=600 -jobs=1 -dict=... corpus/
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "json/json_convert.h"
#include "json/json_parse.h"
#include "objmem/array.h"
#include "objmem/value.h"
#include "prims/context.h"
#include "quiet_log.h"

namespace {

struct Setup {
    Setup() {
        ox::init_object_memory(4096);
        // No roots: what one input builds stays sticky while it is checked,
        // and is collected during later inputs.
        ox::set_root_enumerator([](ox::RootVisitor, void*) {});
        oxfuzz::quiet_log();
        ox::set_trace_level(1);
    }
};

// Containers with their keys and element texts, as the writer keeps them.
void picture(Value* v, std::string& out) {
    int n = ox::array_size(v);
    if (n < 0) {
        char* text = ox::to_new_string(v);
        out += '"';
        out += text ? text : "";
        out += '"';
        ox::free_text(text);
        return;
    }
    int keys = ox::hash_keys(v, nullptr);
    if (keys < 1) {
        out += '[';
        for (int i = 0; i < n; ++i) {
            out += ',';
            picture(ox::array_get(v, i), out);
        }
        out += ']';
        return;
    }
    std::vector<const char*> names(size_t(keys), nullptr);
    ox::hash_keys(v, names.data());
    out += '{';
    for (int i = 0; i < keys; ++i) {
        if (!names[size_t(i)]) continue;
        out += names[size_t(i)];
        out += ':';
        picture(ox::array_get(v, i), out);
        out += ',';
    }
    out += '}';
}

[[noreturn]] void fail(const char* what, const std::string& detail) {
    std::fprintf(stderr, "%s\n%s\n", what, detail.c_str());
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Setup setup;
    const ValueOps* ops = ox::value_ops();
    oxjson::Document doc;
    if (oxjson::parse(reinterpret_cast<const char*>(data), size, doc) != oxjson::ParseOk) return 0;

    ox::StickySection section;
    Value* first = ops->new_value();
    if (!oxjson::build_value(ops, doc, first)) fail("an accepted text did not build", "");
    std::string text;
    if (!oxjson::write_value(ops, first, text)) fail("the value did not write", "");
    int status = oxjson::parse(text.data(), text.size(), doc);
    if (status != oxjson::ParseOk) fail("the written text was refused", text);
    Value* again = ops->new_value();
    if (!oxjson::build_value(ops, doc, again)) fail("the written text did not build", text);
    std::string want, got;
    picture(first, want);
    picture(again, got);
    if (want != got) fail("the round trip changed the value", want + "\n" + got);
    return 0;
}
