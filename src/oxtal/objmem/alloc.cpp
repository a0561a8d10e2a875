// alloc.cpp - the process-wide allocation wrappers.
//
// The interpreter has no recovery path for an exhausted heap: a refused
// allocation ends the process at once with a fixed message, so no caller ever
// has to test for null. Zero-byte requests are rounded up to one byte so that
// a successful call never returns null either.
#include "objmem/alloc.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace ox {

[[noreturn]] static void out_of_memory() {
    std::fputs("Insufficient memory, quitting program.\n", stdout);
    std::fflush(stdout);
    std::exit(2);
}

void* xmalloc(size_t n) {
    void* p = std::malloc(n ? n : 1);
    if (!p) out_of_memory();
    return p;
}

void* xcalloc(size_t count, size_t size) {
    // calloc itself refuses a count*size product that overflows.
    void* p = (count && size) ? std::calloc(count, size) : std::calloc(1, 1);
    if (!p) out_of_memory();
    return p;
}

void* xrealloc(void* p, size_t n) {
    void* q = std::realloc(p, n ? n : 1);
    if (!q) out_of_memory();
    return q;
}

char* xstrdup(const char* s) {
    if (!s) {
        std::fputs("NULL src is specified\n", stdout);
        return nullptr;
    }
    size_t n = std::strlen(s) + 1;
    char* copy = static_cast<char*>(xmalloc(n));
    std::memcpy(copy, s, n);
    return copy;
}

void xfree(void* p) { std::free(p); }

}  // namespace ox
