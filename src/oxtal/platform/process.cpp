// process.cpp - facts about the running process.
#include "platform/process.h"

#include <unistd.h>

#include <climits>

namespace ox {

std::string executable_path() {
    char buffer[PATH_MAX];
    ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer);
    if (n <= 0 || static_cast<size_t>(n) >= sizeof buffer) return {};
    return std::string(buffer, static_cast<size_t>(n));
}

}  // namespace ox
