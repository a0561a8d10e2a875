// name_index.cpp - open-addressing hash of name texts, compared caselessly.
//
// Symbol lookups run on every PUSH_NAME that misses a local and on every
// translation of a name between books, so the table is flat (one probe array,
// hash cached per slot) and never rehashes more than once per doubling.
#include "books/name_index.h"

#include "objmem/alloc.h"

namespace ox {

namespace {

struct Slot {
    const char* key;  // null = empty
    uint32_t hash;
    int32_t pos;
};

inline unsigned char fold(unsigned char c) { return (c >= 'a' && c <= 'z') ? c - 32 : c; }

uint32_t caseless_hash(const char* s) {
    uint32_t h = 2166136261u;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(s); *p; ++p) {
        h ^= fold(*p);
        h *= 16777619u;
    }
    return h;
}

}  // namespace

struct NameIndex {
    uint32_t mask;  // capacity - 1 (capacity is a power of two)
    int32_t used;
    Slot* slots;
};

bool names_equal(const char* a, const char* b) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(a);
    const unsigned char* q = reinterpret_cast<const unsigned char*>(b);
    for (;; ++p, ++q) {
        if (fold(*p) != fold(*q)) return false;
        if (!*p) return true;
    }
}

static void allocate(NameIndex* index, uint32_t capacity) {
    index->mask = capacity - 1;
    index->used = 0;
    index->slots = static_cast<Slot*>(xcalloc(capacity, sizeof(Slot)));
}

NameIndex* name_index_new(int32_t expected) {
    auto* index = static_cast<NameIndex*>(xmalloc(sizeof(NameIndex)));
    uint32_t capacity = 16;
    while (expected > 0 && capacity < uint32_t(expected) * 2 && capacity < (1u << 30)) capacity <<= 1;
    allocate(index, capacity);
    return index;
}

void name_index_free(NameIndex* index) {
    if (!index) return;
    xfree(index->slots);
    xfree(index);
}

static void insert_slot(NameIndex* index, const char* key, uint32_t hash, int32_t pos) {
    for (uint32_t i = hash & index->mask;; i = (i + 1) & index->mask) {
        Slot& s = index->slots[i];
        if (!s.key) {
            s = Slot{key, hash, pos};
            ++index->used;
            return;
        }
        if (s.hash == hash && names_equal(s.key, key)) return;  // first wins
    }
}

void name_index_add(NameIndex* index, const char* text, int32_t pos) {
    if (!index || !text) return;
    if (uint32_t(index->used + 1) * 4 > (index->mask + 1) * 3) {
        Slot* old = index->slots;
        uint32_t old_capacity = index->mask + 1;
        allocate(index, old_capacity * 2);
        for (uint32_t i = 0; i < old_capacity; ++i)
            if (old[i].key) insert_slot(index, old[i].key, old[i].hash, old[i].pos);
        xfree(old);
    }
    insert_slot(index, text, caseless_hash(text), pos);
}

int32_t name_index_find(const NameIndex* index, const char* text) {
    if (!index || !text) return -1;
    uint32_t hash = caseless_hash(text);
    for (uint32_t i = hash & index->mask;; i = (i + 1) & index->mask) {
        const Slot& s = index->slots[i];
        if (!s.key) return -1;
        if (s.hash == hash && names_equal(s.key, text)) return s.pos;
    }
}

}  // namespace ox
