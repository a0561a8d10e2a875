// dynlib.cpp - dlopen/dlsym behind the module-loading layer.
#include "platform/dynlib.h"

#include <dlfcn.h>

namespace ox {

void* dynlib_open(const char* path, std::string* error) {
    // RTLD_LOCAL keeps one library's symbols from satisfying another's; the
    // interpreter's own exports stay reachable through the executable.
    void* module = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!module && error) {
        const char* why = dlerror();
        *error = why ? why : "";
    }
    return module;
}

void* dynlib_symbol(void* module, const char* name) {
    if (!module || !name) return nullptr;
    dlerror();
    return dlsym(module, name);
}

}  // namespace ox
