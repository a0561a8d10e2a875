// heap.h - the object memory's own state, shared by the allocator
// (value.cpp) and the collector (gc.cpp). Not for other modules: they use the
// functions of value.h and gc.h.
#pragma once

#include <cstdint>
#include <ctime>

#include "objmem/value.h"

namespace ox {

// One heap allocation: this header, then `count` cells.
struct ValueBlock {
    ValueBlock* next;
    uint32_t count;
    Value* cells() { return reinterpret_cast<Value*>(this + 1); }
};
static_assert(sizeof(ValueBlock) % alignof(Value) == 0, "cells follow the block header aligned");

// The free list, the sticky list and the sticky level live in
// detail::g_pool (value.h) so that allocation can be inline.
using detail::g_pool;

struct ObjectMemory {
    ValueBlock* blocks = nullptr;     // newest first
    int64_t total_cells = 0;
    uint32_t block_cells = kDefaultBlockCells;
    int gc_count = 0;
    time_t last_gc = 0;               // 0 = never
    bool sticky_active = false;
    uint64_t string_bytes = 0;        // heap-string characters since the last collection
    RootEnumerator roots = nullptr;
    bool collecting = false;          // a collection is running (no nested one)
};

extern ObjectMemory g_memory;

// Visits every cell of every block, newest block first.
template <typename Fn>
inline void for_each_cell(Fn&& fn) {
    for (ValueBlock* b = g_memory.blocks; b; b = b->next) {
        Value* c = b->cells();
        for (uint32_t i = 0, n = b->count; i < n; ++i) fn(c[i]);
    }
}

}  // namespace ox
