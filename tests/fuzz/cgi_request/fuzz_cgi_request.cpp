// fuzz_cgi_request - the CGI request decoder over arbitrary bytes.
//
// The first byte picks the input: a query text (decoded and applied to a
// context and a request), a cookie text, or a POST body read through a
// memory stream with a length taken from the second byte. Whatever the
// input, every decoded name and value lies inside the list's own buffer,
// the argument table stays within its limit, and every argument text reads
// back as a value.
//
//   fuzz_cgi_request -max_total_time=600 -jobs=1 corpus/
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "launcher/cgi.h"
#include "launcher/log.h"
#include "launcher/runtime.h"
#include "objmem/gc.h"
#include "objmem/alloc.h"
#include "objmem/valueops.h"
#include "quiet_log.h"

namespace {

struct MemoryInput {
    const char* data;
    size_t size;
    size_t at;
};

long memory_read(Stream* s, void* buffer, size_t size, size_t count) {
    auto* in = static_cast<MemoryInput*>(s->handle);
    size_t n = size * count;
    if (n > in->size - in->at) n = in->size - in->at;
    std::memcpy(buffer, in->data + in->at, n);
    in->at += n;
    return static_cast<long>(n);
}

struct Setup {
    ox::RuntimeContext* context;
    Setup() {
        ox::init_object_memory(4096);
        oxfuzz::quiet_log();
        ox::set_trace_level(1);
        context = ox::runtime_context_new();
        // RYXLOGLEVEL reopens the log by its stored name
        ox::replace_text(&context->log_file_name, "/dev/null");
    }
};

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "%s\n", what);
    std::abort();
}

// Every record after the first points into the first one's buffer.
void check_list(const ParamRecord* list, size_t text_size, int pairs) {
    const char* begin = list[0].name;
    const char* end = begin + text_size + 1;
    int seen = 0;
    for (const ParamRecord* p = list[0].next; p; p = p->next) {
        if (++seen > pairs) fail("more records linked than pairs counted");
        if (p->name < begin || p->name + std::strlen(p->name) >= end) fail("name outside the buffer");
        if (p->value && (p->value < begin || p->value + std::strlen(p->value) >= end)) fail("value outside the buffer");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Setup setup;
    if (size < 2) return 0;
    int mode = data[0] % 3;
    std::string text(reinterpret_cast<const char*>(data) + 2, size - 2);
    ox::set_trace_level(1);

    if (mode == 2) {
        MemoryInput in{text.data(), text.size(), 0};
        Stream stream{};
        stream.handle = &in;
        stream.read = memory_read;
        std::string length = std::to_string(data[1] * 4);
        char* body = ox::cgi_read_request("POST", length.c_str(), nullptr, &stream, nullptr);
        if (body && std::strlen(body) > text.size()) fail("body longer than the input");
        ox::xfree(body);
        return 0;
    }

    text = std::string(text.c_str());  // the environment holds terminated texts
    bool cookies = mode == 1;
    int pairs = cookies ? ox::cgi_parse_cookies(text.c_str(), nullptr) : ox::cgi_parse_query(text.c_str(), nullptr);
    ParamRecord* list = ox::cgi_new_list(pairs);
    int filled = cookies ? ox::cgi_parse_cookies(text.c_str(), list) : ox::cgi_parse_query(text.c_str(), list);
    if (filled > pairs) fail("more pairs filled than counted");
    check_list(list, text.size(), pairs);

    if (!cookies) {
        ox::ProgramRequest* request = ox::request_new("app.ryx");
        ox::cgi_apply_parameters(setup.context, request, list);
        if (request->arg_count > ox::kCgiMaxArgs) fail("argument table beyond its limit");
        for (int i = 0; i < request->arg_count; ++i) ox::deserialize(request->args[i]);
        ox::request_free(request);
        ox::collect_garbage(nullptr);
    }
    ox::cgi_free_list(list);
    return 0;
}
