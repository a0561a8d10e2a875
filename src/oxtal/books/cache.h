// cache.h - the book cache: which loaded books may be evicted.
//
// At most kBookCacheSize entries in insertion order. When a new book would
// exceed that, the oldest entry that is neither pinned nor in use by a frame
// on the machine's stack is removed and its book freed. When every entry is
// pinned or in use, nothing is evicted and the cache grows.
#pragma once

#include <cstdint>

namespace ox {

struct BookRegistry;

enum class CacheState : uint8_t {
    Evictable = 0,
    InUse = 1,   // marked only while an eviction looks for a victim
    Pinned = 2,
};

// Enters the ID, evicting the oldest evictable book first when full.
void cache_add(BookRegistry* registry, int32_t id);
// Counts a use of the entry (the order does not change).
void cache_touch(BookRegistry* registry, int32_t id);
void cache_set_state(BookRegistry* registry, int32_t id, CacheState state);
// A number that changes whenever a book enters or leaves any cache (and when
// a cache is released): what was looked up under one value stays valid while
// it holds.
uint64_t cache_generation();
// Use count of an entry, -1 when absent (tests).
int cache_use_count(const BookRegistry* registry, int32_t id);

}  // namespace ox
