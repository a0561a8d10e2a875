// gc.h - the mark-and-sweep collector, memory statistics and object dumps.
//
// The collector runs synchronously inside the call that needs it: when the
// free list is empty (new_value), when 20,000,000 heap-string characters have
// been stored since the last collection (the cell being stored into is then
// an extra root), at the end of a service request and on request (run_gc).
// Roots are whatever the registered root enumerator visits (set it with
// set_root_enumerator, value.h); while a sticky section is active, sticky
// cells are spared as well, together with everything inside them. Without an
// enumerator nothing is freed.
//
// Under OXTAL_GC_STRESS every new_value runs a full collection first, so a
// cell that is neither rooted nor sticky is reclaimed at the first chance.
#pragma once

#include <cstdint>

#include "objmem/value.h"

struct Stream;

namespace ox {

// Runs a full collection; extra (may be null) is kept alive as a further
// root. Returns the number of cells freed, -1 without a root enumerator.
int collect_garbage(Value* extra);
// Marks v and everything inside it as reachable (null is ignored); the
// visit function handed to the root enumerator.
void reach(Value* v);

struct MemoryCounts {
    int64_t total = 0;     // cells in all blocks
    int64_t used = 0;
    int64_t free = 0;      // length of the free list
    int64_t sticky = 0;
    int64_t nil = 0, ints = 0, doubles = 0, strings = 0, literals = 0, arrays = 0, hashes = 0;
    uint64_t string_size = 0;  // characters of heap and short strings
    int gc_count = 0;
    int64_t last_gc = 0;   // calendar time of the last collection, 0 = never
    int32_t sticky_level = 0;
    uint64_t string_bytes = 0;  // heap-string characters since the last collection
};
// One counting pass over all cells.
MemoryCounts memory_counts();

// The statistics report of the debugger's "memory" command, written to out
// and flushed.
void memory_statistics(Stream* out);
// The one-record summary ("dump_mem_stat(label) ..."), appended to the named
// file, or to standard error when the name is null, empty or cannot be opened.
void dump_memory_stats(const char* label, const char* file);
// Every value that is no array's element, printed as a tree
// ("dump_mem_obj(label)" then "  - ..." lines); same choice of output.
void dump_memory_objects(const char* label, const char* file);
// The same two reports written to a stream the caller holds.
void dump_memory_stats_to(Stream* out, const char* label);
void dump_memory_objects_to(Stream* out, const char* label);

}  // namespace ox
