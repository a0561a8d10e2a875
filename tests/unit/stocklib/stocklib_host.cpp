// stocklib_host - the stand-in host as a program, for what needs a process
// of its own: process registration and reading the real standard input.
//
//   stocklib_host DIR [contexts]
//
// Loads the library with DIR as the registration directory (none when DIR is
// empty), starts `contexts` contexts (default 1), prints "ready", then reads
// standard input with readline until the end of input, printing each line as
// "STATUS:TEXT". Exits with 3 when the input ends.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "harness.h"

namespace {

char* stdin_gets(Stream*, char* buffer, int size) { return std::fgets(buffer, size, stdin); }

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: stocklib_host DIR [contexts]\n");
        return 2;
    }
    oxtest::set_registration_dir(argv[1]);
    int contexts = argc > 2 ? std::atoi(argv[2]) : 1;
    std::vector<std::unique_ptr<oxtest::Host>> hosts;
    for (int i = 0; i < contexts; ++i) hosts.push_back(std::make_unique<oxtest::Host>());
    oxtest::Host& h = *hosts.back();
    Stream in{};
    in.gets = stdin_gets;
    h.std_in = &in;
    std::printf("ready\n");
    std::fflush(stdout);
    for (;;) {
        oxtest::Outcome o = h.call("readline", {0});
        std::printf("%d:%s\n", o.status, o.text().c_str());
        std::fflush(stdout);
        if (o.status != 0) break;
    }
    return 3;
}
