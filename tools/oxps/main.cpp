// oxps - lists the interpreter processes registered in the registration
// directory, and stops one of them.
//
//   oxps [-d DIR] [-k]        list live processes ("PID COMMAND LINE");
//                             -k also removes the markers of ended ones
//   oxps [-d DIR] -s PID      stop that process (it ends with exit code 0)
//
// DIR defaults to the PSTEMP setting of the product key in the settings
// store, the directory the interpreter registers itself in.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "platform/proc_registry.h"
#include "platform/settings.h"

namespace {

int usage() {
    std::fputs("usage: oxps [-d DIR] [-k] | oxps [-d DIR] -s PID\n", stderr);
    return 2;
}

std::string default_dir() {
    std::optional<ox::Setting> v = ox::process_settings().get("SOFTWARE\\OXTAL\\OXTAL", "PSTEMP");
    return v ? v->as_text() : std::string();
}

}  // namespace

int main(int argc, char** argv) {
    std::string dir;
    bool remove_stale = false;
    long stop = 0;
    int opt;
    while ((opt = getopt(argc, argv, "d:ks:")) != -1) {
        switch (opt) {
        case 'd': dir = optarg; break;
        case 'k': remove_stale = true; break;
        case 's': {
            char* end;
            stop = std::strtol(optarg, &end, 10);
            if (*end || stop <= 0) return usage();
            break;
        }
        default: return usage();
        }
    }
    if (optind != argc) return usage();
    if (dir.empty()) dir = default_dir();
    if (dir.empty()) {
        std::fputs("oxps: no registration directory (set PSTEMP or give -d)\n", stderr);
        return 1;
    }
    if (stop) {
        if (ox::proc_stop(dir.c_str(), stop) != 0) {
            std::fprintf(stderr, "oxps: no running process %ld\n", stop);
            return 1;
        }
        return 0;
    }
    for (const ox::ProcEntry& e : ox::proc_list(dir.c_str(), remove_stale)) {
        if (e.live) std::printf("%ld %s\n", e.pid, e.command_line.c_str());
        else if (remove_stale) std::fprintf(stderr, "oxps: removed the marker of ended process %ld\n", e.pid);
    }
    return 0;
}
