// heap_tuning.cpp - glibc's allocator keeps 4 MB of room when the heap grows
// and serves blocks below 32 MB from the heap.
#include "platform/heap_tuning.h"

#include <cstdlib>  // defines __GLIBC__ on glibc

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace ox {

void tune_process_heap() {
#ifdef __GLIBC__
    // Setting any of these switches off the allocator's own adjustment of
    // the size above which blocks are mapped one by one, so that size is set
    // to where the adjustment would otherwise end up for large texts.
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TOP_PAD, 4 << 20);
#endif
}

}  // namespace ox
