// Every input must compile or fail with diagnostics: no crash, no read or
// write outside a buffer, no leak, no runaway time. The first byte picks the
// kind of unit (source, template, expression); the rest is the text. The
// books get CORE and the built-in default library, so primitive names,
// system variables and the literal/foreach/eval primitives are all in play.
#include <cstddef>
#include <cstdint>
#include <cstdarg>
#include <cstdio>
#include <string_view>

#include "books/book.h"
#include "compiler/compile.h"
#include "launcher/log.h"
#include "quiet_log.h"
#include "oxtal_stream.h"
#include "prims/primmgr.h"

namespace {

struct Setup {
    Setup() {
        ox::load_default_library();
        oxfuzz::quiet_log();
        ox::set_trace_level(1);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Setup setup;
    if (size == 0) return 0;
    std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    ox::Book* book = ox::book_new("fuzz.ryb");
    switch (data[0] % 3) {
    case 0: {
        ox::SourceUnit unit;
        unit.book = book;
        unit.source_name = "fuzz.ryx";
        unit.text = text;
        ox::compile_source(unit);
        break;
    }
    case 1: {
        ox::SourceUnit unit;
        unit.book = book;
        unit.source_name = "fuzz.html";
        unit.text = text;
        unit.mode = ox::SourceMode::Template;
        ox::compile_source(unit);
        break;
    }
    default: {
        ox::ExpressionUnit unit;
        unit.book = book;
        unit.source_name = "fuzz.ryx";
        unit.text = text;
        ox::compile_expression(unit);
        break;
    }
    }
    ox::book_free(book);
    return 0;
}
