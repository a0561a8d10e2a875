// alloc.h - the process-wide allocation wrappers. Every allocation of the
// interpreter goes through them: when the heap refuses, the process writes
// "Insufficient memory, quitting program.\n" to standard output and exits
// with status 2, so callers never test for null.
#pragma once

#include <cstddef>

namespace ox {

void* xmalloc(size_t n);
void* xcalloc(size_t count, size_t size);
void* xrealloc(void* p, size_t n);
// Copies a text; a null text writes "NULL src is specified\n" and gives null.
char* xstrdup(const char* s);
void xfree(void* p);

}  // namespace ox
