// dynlib.h - loading shared modules and finding their exports.
//
// A thin layer over the system's dynamic loader, so that the primitive
// manager never touches dlopen/dlsym directly. A module stays loaded for the
// life of the process: nothing here unloads one.
#pragma once

#include <string>

namespace ox {

// Loads the module at path; null on failure, with the loader's explanation in
// *error (when given).
void* dynlib_open(const char* path, std::string* error);

// The address of the exported symbol, or null when the module has none.
void* dynlib_symbol(void* module, const char* name);

}  // namespace ox
