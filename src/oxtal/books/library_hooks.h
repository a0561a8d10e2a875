// library_hooks.h - the narrow seam between books and the primitive manager.
//
// Books name their libraries and the global manager binds them, but finding,
// loading and binding libraries is the primitive manager's work. It registers
// these functions once at start-up; until then (and in tools that never load
// libraries) every book has only its two built-in entries, no library can be
// found, and an image that names one is refused.
#pragma once

#include <cstdint>

struct PrimLibrary;

namespace ox {

struct LibraryHooks {
    // The interpreter's own library (CORE) and the default library; either
    // may return null.
    PrimLibrary* (*core_library)() = nullptr;
    PrimLibrary* (*default_library)() = nullptr;
    // Finds a library by its name among those loaded, else loads it; null
    // when it cannot be found.
    PrimLibrary* (*find_library)(const char* name) = nullptr;
    // Row number of the primitive `name` (caseless) whose kinds share a bit
    // with `kinds`, or -1. Must not log: the global manager asks every
    // library of a book in turn.
    int (*lookup_primitive)(PrimLibrary* library, const char* name, uint32_t kinds) = nullptr;
    // Registers the library with the virtual machine's library table (an
    // already registered descriptor gives its number) and calls its start-up
    // entry; stores the loaded-library number and returns 0, or non-zero.
    int (*bind_library)(void* vm, PrimLibrary* library, int32_t* number) = nullptr;
};

// Installs the hooks (copied); null restores the empty set.
void set_library_hooks(const LibraryHooks* hooks);
const LibraryHooks& library_hooks();

// The version a book records for a descriptor (0 for none).
int32_t library_version(const PrimLibrary* library);

}  // namespace ox
