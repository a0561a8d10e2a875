// The scanner must end every input in a number of tokens linear in its size,
// never read outside it and leak nothing. The first byte picks the kind of
// unit (source, template, expression); the rest is the text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <unordered_map>

#include "compiler/lexer.h"
#include "objmem/alloc.h"

namespace {

// A small library table with one primitive of every kind the scanner maps.
class Prims : public ox::PrimitiveResolver {
public:
    ox::PrimitiveInfo find(std::string_view name) override {
        struct Row {
            const char* name;
            uint32_t kinds;
            int function;
        };
        static const Row rows[] = {
            {"html", 9, 0},  {"fn", 1, 1},  {"proc", 2, 2},  {"both", 3, 3},   {"semi", 4, 4},
            {"semi2", 5, 5}, {"eol", 8, 6}, {"eol2", 9, 7},  {"SV", 48, 8},    {"SA", 176, 10},
        };
        for (const Row& r : rows) {
            std::string_view n(r.name);
            if (n.size() != name.size()) continue;
            bool same = true;
            for (size_t i = 0; i < n.size() && same; ++i) same = (name[i] | 0x20) == (n[i] | 0x20);
            if (same) return {r.kinds, r.function, r.kinds >= 16 ? r.function + 1 : -1, 1};
        }
        return {};
    }
    ox::PrimitiveInfo find_in(int library, std::string_view name) override {
        if (library == 0 && name == "vprint") return {3, 0, -1, 0};
        return {};
    }
    std::string primitive_name(int, int) override { return {}; }
};

class Host : public ox::LexerHost {
public:
    uint32_t intern_name(std::string_view name) override {
        auto it = ids.try_emplace(std::string(name), static_cast<uint32_t>(ids.size())).first;
        return it->second;
    }
    void diagnostic(int, const char*) override {}
    void log_notice(int, const char*) override {}
    std::unordered_map<std::string, uint32_t> ids;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    static ox::Lexer lexer;  // reused like the compiler's, so stale state shows
    static Prims prims;
    Host host;
    ox::LexInput input = data[0] % 3 == 0   ? ox::LexInput::Source
                         : data[0] % 3 == 1 ? ox::LexInput::Template
                                            : ox::LexInput::Expression;
    std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    lexer.begin(input, text, &host, &prims);
    ox::TokenValue v;
    const size_t limit = 3 * text.size() + 16;
    for (size_t n = 0;; ++n) {
        if (n > limit) std::abort();  // the scanner stopped making progress
        int token = lexer.next(&v);
        if (token == ox::TK_STRING || token == ox::TK_EXPR_STRING) {
            if (v.string.text == nullptr || v.string.text[v.string.length] != 0) std::abort();
            ox::xfree(v.string.text);
        }
        if (token == ox::TK_END || token == ox::TK_EOF) break;
    }
    return 0;
}
