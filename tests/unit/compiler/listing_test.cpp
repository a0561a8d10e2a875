#include "compiler_fixture.h"

namespace oxtest {
namespace {

class Listing : public CompilerTest {};

TEST_F(Listing, Scratch) {
    const char* srcs[] = {
        "n = 2\nx = 'Total: ${n * 2}'\n",
        "x = 1\nx++\n",
        "a = 1\nb = 2\nc = a and b\n",
        "x = 1\nif x == 1\nvprint one\nelse x == 2\nvprint two\nelse\nvprint other\nendif\n",
        "a = {1, 2}\nforeach v in a\nif v == 2\nbreak\nendif\nendfor\n",
        "goto done\nx = 1\ndone:\n",
        "function f(a, b)\nc = a + b\nreturn c\nendfunction\nf(1, 2)\n",
        "loop i = 0; i < 3; i++\ncontinue\nendloop\n",
    };
    for (const char* s : srcs) {
        Compiled& c = compile(s);
        printf("=== %s--- ok=%d\n%s%s\n", s, c.ok(), c.diagnostics.c_str(), c.code().c_str());
    }
}

}  // namespace
}  // namespace oxtest
