// cache.cpp - the book cache and its eviction.
#include "books/cache.h"

#include <algorithm>
#include <vector>

#include "books/book.h"
#include "books/filemgr.h"
#include "launcher/log.h"
#include "launcher/runtime.h"
#include "vm/globals.h"
#include "vm/vm.h"

namespace ox {

// uses starts at 1 when an entry is added and stops at 0xffff.
struct CacheEntry {
    int32_t id;
    uint16_t uses;
    CacheState state;
};

struct BookCache {
    std::vector<CacheEntry> entries;  // insertion order, oldest first
};

namespace {

// Shared by every registry. It starts at 1 while memo slots start at generation 0, so an unused
// slot never matches.
uint64_t g_generation = 1;

BookCache* cache_of(BookRegistry* registry) {
    if (!registry->cache) registry->cache = new BookCache;
    return registry->cache;
}

// Linear scan in insertion order; null when the registry or its cache is absent.
CacheEntry* entry_of(const BookRegistry* registry, int32_t id) {
    if (!registry || !registry->cache) return nullptr;
    for (CacheEntry& e : registry->cache->entries)
        if (e.id == id) return &e;
    return nullptr;
}

struct InUseMarks {
    BookRegistry* registry;
    std::vector<CacheEntry*> marked;
};

// Only Evictable entries are marked and remembered. Pinned entries keep their state, and a book
// seen on several frames is marked only once.
void mark_in_use(Book* book, void* data) {
    auto* marks = static_cast<InUseMarks*>(data);
    if (!book) return;
    CacheEntry* e = entry_of(marks->registry, book->id);
    if (e && e->state == CacheState::Evictable) {
        e->state = CacheState::InUse;
        marks->marked.push_back(e);
    }
}

// Unlinks the book of that ID from the registry's list and frees it.
void evict_book(BookRegistry* registry, int32_t id) {
    // Walks the address of each link, so removing the first book and removing a later one take the
    // same step.
    for (Book** link = &registry->first; *link; link = &(*link)->next) {
        Book* b = *link;
        if (b->id != id) continue;
        if (trace_level() >= 6)
            log_line("FileManager : now deleting LRU book\"%s\".",
                     b->source_path ? b->source_path : b->image_path ? b->image_path : "(null)");
        *link = b->next;
        // Bumped before freeing, so memoised lookups that could return this book stop matching.
        ++g_generation;
        book_free(b);
        return;
    }
}

void make_room(BookRegistry* registry, BookCache* cache) {
    InUseMarks marks{registry, {}};
    VM* vm = registry->context ? registry->context->vm : nullptr;
    if (vm) {
        for_each_frame(vm, mark_in_use, &marks);
        // The running book may have no frame of its own yet (a book being
        // started or included).
        mark_in_use(vm->book, &marks);
    }
    // Marks are undone before returning, whether or not a victim is found. For example, with A
    // pinned, B on a frame and C evictable, C is evicted and B becomes Evictable again.
    auto victim = std::find_if(cache->entries.begin(), cache->entries.end(),
                               [](const CacheEntry& e) { return e.state == CacheState::Evictable; });
    for (CacheEntry* e : marks.marked) e->state = CacheState::Evictable;
    if (victim == cache->entries.end()) return;
    int32_t id = victim->id;
    cache->entries.erase(victim);
    evict_book(registry, id);
}

}  // namespace

void cache_add(BookRegistry* registry, int32_t id) {
    if (!registry) return;
    BookCache* cache = cache_of(registry);
    // When make_room finds no victim the push still happens, so the cache grows past
    // kBookCacheSize.
    if (int(cache->entries.size()) >= kBookCacheSize) make_room(registry, cache);
    cache->entries.push_back(CacheEntry{id, 1, CacheState::Evictable});
    ++g_generation;
}

uint64_t cache_generation() { return g_generation; }

void cache_touch(BookRegistry* registry, int32_t id) {
    if (CacheEntry* e = entry_of(registry, id))
        if (e->uses < 0xffff) ++e->uses;
}

void cache_set_state(BookRegistry* registry, int32_t id, CacheState state) {
    if (CacheEntry* e = entry_of(registry, id)) e->state = state;
}

int cache_use_count(const BookRegistry* registry, int32_t id) {
    const CacheEntry* e = entry_of(registry, id);
    return e ? e->uses : -1;
}

void book_cache_free(BookRegistry* registry) {
    if (!registry) return;
    // Frees only the cache entries; the books in the registry list stay.
    delete registry->cache;
    registry->cache = nullptr;
    ++g_generation;
}

int book_cache_count(const BookRegistry* registry) {
    return registry && registry->cache ? int(registry->cache->entries.size()) : 0;
}

}  // namespace ox
