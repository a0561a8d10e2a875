// process.h - facts about the running process that the launcher and the
// settings store need.
#pragma once

#include <string>

namespace ox {

// Full path of the running program file, empty when the system cannot tell.
std::string executable_path();

}  // namespace ox
