// array.cpp - the key index (chained hash table) and arrays with keys.
#include "objmem/array.h"

#include <climits>
#include <cstring>

#include "objmem/alloc.h"

namespace ox {

// ---------------------------------------------------------------------------
// Key index.

static const int kBucketPrimes[] = {2,    3,    7,    13,    31,    61,    127,    251,    509,
                                    1021, 2039, 4093, 8191,  16381, 32749, 65521, 131071, 262139};

int index_bucket_count(int size) {
    if (size <= 0) return 127;
    for (int p : kBucketPrimes)
        if (p > size) return p;
    return 262139;
}

static inline unsigned char upper(unsigned char c) { return (c >= 'a' && c <= 'z') ? c - 32 : c; }

// One byte of the ELF hash.
static inline uint32_t elf_step(uint32_t h, unsigned char c) {
    h = (h << 4) + c;
    uint32_t g = h & 0xF0000000u;
    if (g) h ^= g >> 24;
    return h & ~g;
}

uint32_t index_hash(const char* key, size_t len, bool caseless) {
    uint32_t h = 0;
    for (size_t i = 0; i < len; ++i) {
        unsigned char c = static_cast<unsigned char>(key[i]);
        h = elf_step(h, caseless ? upper(c) : c);
    }
    return h;
}

// A node key (terminated) equals the len bytes of key.
static inline bool key_equals(const char* node_key, const char* key, size_t len, bool caseless) {
    for (size_t i = 0; i < len; ++i) {
        unsigned char a = static_cast<unsigned char>(node_key[i]);
        unsigned char b = static_cast<unsigned char>(key[i]);
        if (a == 0) return false;
        if (a != b && (!caseless || upper(a) != upper(b))) return false;
    }
    return node_key[len] == '\0';
}

// ---------------------------------------------------------------------------
// Lookup accelerator.
//
// The bucket count of a table never changes, because enumeration order (and
// so `keys_array`) follows it. An array's 127 buckets then give chains of
// thousands of nodes once a program stores a few hundred thousand keys. Past
// a threshold the table therefore keeps a side table: open addressing with
// linear probing over a second, well-mixed hash of the same (upper-cased when
// caseless) bytes, mapping to the chain nodes, plus the tail of each chain so
// that appending stays O(1). The chains remain the only record of which keys
// exist and in which order; the side table is rebuilt from them at will.

struct AccelSlot {
    KeyNode* node;  // null: never used; &kTombstone: its node was removed
    uint32_t hash;
};

struct KeyAccel {
    uint32_t mask;  // slot count - 1 (a power of two)
    uint32_t live;  // slots holding a node
    uint32_t used;  // slots holding a node or a tombstone
    AccelSlot* slots;
    KeyNode** tails() { return reinterpret_cast<KeyNode**>(this + 1); }  // bucketCount
};
static_assert(sizeof(KeyAccel) % alignof(KeyNode*) == 0, "chain tails follow the record");

static KeyNode kTombstone;

// Chains this much longer than one node on average get the side table; it is
// dropped again when they shrink to half that, so a table hovering near the
// threshold does not rebuild on every insert and remove.
static inline int64_t accel_build_above(const KeyIndex* t) {
    int64_t n = int64_t(t->bucketCount) * 4;
    return n < 32 ? 32 : n;
}
static inline int64_t accel_drop_below(const KeyIndex* t) { return accel_build_above(t) / 2; }

// Both hashes of a key in one pass: the ELF hash that picks the bucket, and
// an FNV-1a hash (finished by a multiply-xorshift) for the side table; ELF
// hashes of long keys that differ early collide too often to probe by.
struct KeyHashes {
    uint32_t elf;
    uint32_t mix;
};

static inline KeyHashes key_hashes(const char* key, size_t len, bool caseless) {
    uint32_t h = 0, f = 2166136261u;
    for (size_t i = 0; i < len; ++i) {
        unsigned char c = static_cast<unsigned char>(key[i]);
        if (caseless) c = upper(c);
        h = elf_step(h, c);
        f = (f ^ c) * 16777619u;
    }
    f ^= f >> 16;
    f *= 0x7feb352du;
    f ^= f >> 15;
    return {h, f};
}

static void accel_place(KeyAccel* a, KeyNode* node, uint32_t hash) {
    for (uint32_t i = hash & a->mask;; i = (i + 1) & a->mask) {
        AccelSlot& s = a->slots[i];
        if (s.node == nullptr || s.node == &kTombstone) {
            if (s.node == nullptr) ++a->used;
            s.node = node;
            s.hash = hash;
            ++a->live;
            return;
        }
    }
}

// Re-lays the slots with room for at least `need` live nodes at most half
// full, dropping tombstones.
static void accel_relay(KeyAccel* a, uint32_t need) {
    uint32_t cap = 64;
    while (cap / 2 < need) cap *= 2;
    AccelSlot* old = a->slots;
    uint32_t oldCap = old ? a->mask + 1 : 0;
    a->slots = static_cast<AccelSlot*>(xcalloc(cap, sizeof(AccelSlot)));
    a->mask = cap - 1;
    a->live = a->used = 0;
    for (uint32_t i = 0; i < oldCap; ++i)
        if (old[i].node && old[i].node != &kTombstone) accel_place(a, old[i].node, old[i].hash);
    xfree(old);
}

static void accel_free(KeyIndex* t) {
    if (!t->accel) return;
    xfree(t->accel->slots);
    xfree(t->accel);
    t->accel = nullptr;
}

static void accel_build(KeyIndex* t) {
    auto* a = static_cast<KeyAccel*>(xcalloc(1, sizeof(KeyAccel) + size_t(t->bucketCount) * sizeof(KeyNode*)));
    accel_relay(a, uint32_t(t->nodeCount) + 1);
    for (int b = 0; b < t->bucketCount; ++b) {
        KeyNode* tail = nullptr;
        for (KeyNode* n = t->buckets[b]; n; n = n->next) {
            accel_place(a, n, key_hashes(n->key, std::strlen(n->key), t->caseless).mix);
            tail = n;
        }
        a->tails()[b] = tail;
    }
    t->accel = a;
}

static KeyNode* accel_find(const KeyAccel* a, const char* key, size_t len, uint32_t hash, bool caseless) {
    for (uint32_t i = hash & a->mask;; i = (i + 1) & a->mask) {
        const AccelSlot& s = a->slots[i];
        if (s.node == nullptr) return nullptr;
        if (s.hash == hash && s.node != &kTombstone && key_equals(s.node->key, key, len, caseless)) return s.node;
    }
}

static void accel_add(KeyAccel* a, KeyNode* node, uint32_t hash) {
    // At most three quarters of the slots in use (tombstones count: they
    // lengthen probes just as nodes do), so every probe reaches an empty slot.
    if ((uint64_t(a->used) + 1) * 4 > (uint64_t(a->mask) + 1) * 3) accel_relay(a, a->live + 1);
    accel_place(a, node, hash);
}

static void accel_forget(KeyAccel* a, const KeyNode* node, uint32_t hash) {
    for (uint32_t i = hash & a->mask;; i = (i + 1) & a->mask) {
        AccelSlot& s = a->slots[i];
        if (s.node == nullptr) return;
        if (s.node == node) {
            s.node = &kTombstone;
            --a->live;
            return;
        }
    }
}

static KeyIndex* index_alloc(int buckets, int poolSize, bool caseless, bool copyKeys) {
    size_t bytes = sizeof(KeyIndex) + size_t(buckets) * sizeof(KeyNode*);
    auto* t = static_cast<KeyIndex*>(xcalloc(1, bytes));
    t->copyKeys = copyKeys;
    t->caseless = caseless;
    t->bucketCount = buckets;
    t->buckets = reinterpret_cast<KeyNode**>(t + 1);
    t->poolSize = poolSize;
    if (poolSize > 0) {
        t->pool = static_cast<KeyNode*>(xcalloc(size_t(poolSize), sizeof(KeyNode)));
        for (int i = 0; i < poolSize; ++i) t->pool[i].next = (i + 1 < poolSize) ? &t->pool[i + 1] : nullptr;
        t->poolFree = t->pool;
    }
    return t;
}

KeyIndex* index_new(int size, int poolSize, bool caseless, bool copyKeys) {
    return index_alloc(index_bucket_count(size), poolSize, caseless, copyKeys);
}

static void node_release(KeyIndex* t, KeyNode* n) {
    if (t->copyKeys) xfree(n->key);
    if (t->pool) {
        n->next = t->poolFree;
        t->poolFree = n;
    } else {
        xfree(n);
    }
}

void index_free(KeyIndex* t) {
    if (!t) return;
    for (int b = 0; b < t->bucketCount; ++b) {
        for (KeyNode* n = t->buckets[b]; n;) {
            KeyNode* next = n->next;
            if (t->copyKeys) xfree(n->key);
            if (!t->pool) xfree(n);
            n = next;
        }
    }
    accel_free(t);
    xfree(t->pool);
    xfree(t);
}

static KeyNode* node_new(KeyIndex* t, const char* key, size_t len) {
    KeyNode* n;
    if (t->pool) {
        n = t->poolFree;
        if (!n) return nullptr;
        t->poolFree = n->next;
    } else if (t->poolSize > 0) {
        return nullptr;
    } else {
        n = static_cast<KeyNode*>(xmalloc(sizeof(KeyNode)));
    }
    if (t->copyKeys) {
        n->key = static_cast<char*>(xmalloc(len + 1));
        std::memcpy(n->key, key, len);
        n->key[len] = '\0';
    } else {
        n->key = const_cast<char*>(key);
    }
    n->value = -1;
    n->next = nullptr;
    n->prev = nullptr;
    return n;
}

KeyNode* index_find_n(const KeyIndex* t, const char* key, size_t len) {
    if (!t || !key) return nullptr;
    if (t->accel) return accel_find(t->accel, key, len, key_hashes(key, len, t->caseless).mix, t->caseless);
    uint32_t b = index_hash(key, len, t->caseless) % uint32_t(t->bucketCount);
    for (KeyNode* n = t->buckets[b]; n; n = n->next)
        if (key_equals(n->key, key, len, t->caseless)) return n;
    return nullptr;
}

KeyNode* index_find(const KeyIndex* t, const char* key) {
    return key ? index_find_n(t, key, std::strlen(key)) : nullptr;
}

// Appends n at the tail of chain b.
static void chain_append(KeyIndex* t, uint32_t b, KeyNode* tail, KeyNode* n) {
    n->prev = tail;
    if (tail)
        tail->next = n;
    else
        t->buckets[b] = n;
    ++t->nodeCount;
}

// Insertion once the side table exists: one probe sequence, no chain walk.
static KeyNode* accel_insert(KeyIndex* t, const char* key, size_t len) {
    KeyAccel* a = t->accel;
    KeyHashes h = key_hashes(key, len, t->caseless);
    if (KeyNode* found = accel_find(a, key, len, h.mix, t->caseless)) return found;
    KeyNode* n = node_new(t, key, len);
    if (!n) return nullptr;
    uint32_t b = h.elf % uint32_t(t->bucketCount);
    chain_append(t, b, a->tails()[b], n);
    a->tails()[b] = n;
    accel_add(a, n, h.mix);
    return n;
}

KeyNode* index_insert_n(KeyIndex* t, const char* key, size_t len) {
    if (!t || !key) return nullptr;
    if (t->accel) return accel_insert(t, key, len);
    uint32_t b = index_hash(key, len, t->caseless) % uint32_t(t->bucketCount);
    KeyNode* tail = nullptr;
    for (KeyNode* n = t->buckets[b]; n; n = n->next) {
        if (key_equals(n->key, key, len, t->caseless)) return n;
        tail = n;
    }
    KeyNode* n = node_new(t, key, len);
    if (!n) return nullptr;
    chain_append(t, b, tail, n);
    if (t->nodeCount > accel_build_above(t)) accel_build(t);
    return n;
}

KeyNode* index_insert(KeyIndex* t, const char* key) {
    return key ? index_insert_n(t, key, std::strlen(key)) : nullptr;
}

int index_remove(KeyIndex* t, const char* key) {
    if (!t || !key) return -1;
    size_t len = std::strlen(key);
    KeyHashes h = key_hashes(key, len, t->caseless);
    uint32_t b = h.elf % uint32_t(t->bucketCount);
    KeyNode* n = nullptr;
    if (t->accel) {
        n = accel_find(t->accel, key, len, h.mix, t->caseless);
    } else {
        for (n = t->buckets[b]; n && !key_equals(n->key, key, len, t->caseless); n = n->next) {
        }
    }
    if (!n) return -1;
    if (n->prev)
        n->prev->next = n->next;
    else
        t->buckets[b] = n->next;
    if (n->next) n->next->prev = n->prev;
    --t->nodeCount;
    if (t->accel) {
        if (t->accel->tails()[b] == n) t->accel->tails()[b] = n->prev;
        accel_forget(t->accel, n, h.mix);
        if (t->nodeCount < accel_drop_below(t)) accel_free(t);
    }
    node_release(t, n);
    return 0;
}

int index_count(const KeyIndex* t) { return t ? t->nodeCount : 0; }

int index_enumerate(const KeyIndex* t, KeyNode** out) {
    if (!t) return 0;
    if (out) {
        int k = 0;
        for (int b = 0; b < t->bucketCount; ++b)
            for (KeyNode* n = t->buckets[b]; n; n = n->next) out[k++] = n;
    }
    return t->nodeCount;
}

int index_each(const KeyIndex* t, KeyNodeFn fn, void* context) {
    if (!t || !fn) return -1;
    for (int b = 0; b < t->bucketCount; ++b)
        for (KeyNode* n = t->buckets[b]; n;) {
            KeyNode* next = n->next;  // the callback may remove its node
            if (fn(n, context) != 0) return -1;
            n = next;
        }
    return 0;
}

KeyIndex* index_clone(const KeyIndex* src) {
    if (!src) return nullptr;
    KeyIndex* t = index_alloc(src->bucketCount, src->poolSize, src->caseless, src->copyKeys);
    for (int b = 0; b < src->bucketCount; ++b) {
        KeyNode* tail = nullptr;
        for (KeyNode* s = src->buckets[b]; s; s = s->next) {
            KeyNode* n = node_new(t, s->key, std::strlen(s->key));
            if (!n) break;  // cannot happen: the pool has the same size
            n->value = s->value;
            n->prev = tail;
            if (tail)
                tail->next = n;
            else
                t->buckets[b] = n;
            tail = n;
            ++t->nodeCount;
        }
    }
    if (src->accel) accel_build(t);
    return t;
}

// ---------------------------------------------------------------------------
// Arrays.

static ArrayRec* record_alloc(ArrayRec* old, int capacity) {
    size_t bytes = sizeof(ArrayRec) + size_t(capacity) * sizeof(Value*);
    auto* rec = static_cast<ArrayRec*>(xrealloc(old, bytes));
    if (!old) {
        rec->count = 0;
        rec->index = nullptr;
        rec->indexBorrowed = 0;
    }
    rec->capacity = capacity;
    return rec;
}

void array_release(ArrayRec* rec) {
    if (!rec) return;
    if (rec->index && !rec->indexBorrowed) index_free(rec->index);
    xfree(rec);
}

// Sets the count of array v to n >= 0. New slots get nil cells, allocated one
// at a time with the count following, so the record is consistent whenever an
// allocation collects.
static void set_count(Value* v, int n) {
    ArrayRec* rec = v->arr;
    if (n <= rec->count) {
        rec->count = n;
        return;
    }
    if (n > rec->capacity) {
        int64_t cap = rec->capacity ? int64_t(rec->capacity) + rec->capacity / 2 : n;
        if (cap < n) cap = n;
        if (cap > INT_MAX) cap = INT_MAX;
        rec = record_alloc(rec, int(cap));
        v->arr = rec;
    }
    StickySection section;
    sticky_keep(v);  // the array itself may be reachable from nowhere yet
    reserve_cells(int64_t(n) - rec->count);
    while (rec->count < n) {
        Value* cell = new_value();
        rec = v->arr;
        rec->elements()[rec->count++] = cell;
    }
}

int array_size(const Value* v) {
    if (!v) {
        object_assertion();
        return -1;
    }
    return value_tag(v) == TagArray ? v->arr->count : -1;
}

Value* array_get(const Value* v, int i) {
    if (!v) {
        object_assertion();
        return nullptr;
    }
    if (value_tag(v) != TagArray) return nullptr;
    const ArrayRec* rec = v->arr;
    return (i >= 0 && i < rec->count) ? rec->elements()[i] : nullptr;
}

Value* make_array(Value* v, int n) {
    if (!v) {
        object_assertion();
        return nullptr;
    }
    if (n < 0) n = 0;
    if (value_tag(v) != TagArray) {
        release_payload(v);
        v->arr = record_alloc(nullptr, n);
        set_tag(v, TagArray);
    }
    set_count(v, n);
    return v;
}

Value* resize(Value* v, int n, int absolute) {
    if (!v) {
        object_assertion();
        return nullptr;
    }
    if (value_tag(v) != TagArray) return nullptr;
    int64_t target = absolute ? int64_t(n) : int64_t(v->arr->count) + n;
    if (target < 0) target = 0;
    if (target > INT_MAX) target = INT_MAX;
    set_count(v, int(target));
    return v;
}

int array_set_text(Value* v, int i, const char* text) {
    Value* e = array_get(v, i);
    if (!e) return -1;
    return set_string(e, text);
}

// Keys start with a byte in 'A' (65) .. 'z' (122), read as a signed byte.
static inline bool key_allowed(const char* key, size_t len) {
    if (len == 0) return false;
    signed char c = static_cast<signed char>(key[0]);
    return c >= 'A' && c <= 'z';
}

Value* hash_get_n(Value* v, const char* key, size_t len) {
    if (!v) {
        object_assertion();
        return nullptr;
    }
    if (!key || value_tag(v) != TagArray || !key_allowed(key, len)) return nullptr;
    ArrayRec* rec = v->arr;
    if (!rec->index) rec->index = index_new(0, 0, true, true);
    KeyNode* node = index_insert_n(rec->index, key, len);
    if (!node) return nullptr;
    if (node->value == -1) {
        // A new key names the position equal to the number of keys before it.
        int k = rec->index->nodeCount;
        node->value = k - 1;
        if (rec->count < k) set_count(v, k);
        rec = v->arr;
    }
    int64_t pos = node->value;
    return (pos >= 0 && pos < rec->count) ? rec->elements()[pos] : nullptr;
}

Value* hash_get(Value* v, const char* key) { return hash_get_n(v, key, key ? std::strlen(key) : 0); }

Value* element_by_key(Value* a, Value* k) {
    if (!a || !k) {
        object_assertion();
        return nullptr;
    }
    if (value_tag(a) != TagArray) return nullptr;
    uint32_t tag = value_tag(k);
    if (tag == TagNil) return nullptr;
    if (tag == TagString || tag == TagLiteral) {
        const char* text = tag == TagString ? k->str : k->lit;
        if (!text || !*text) return nullptr;
        if (Value* e = hash_get(a, text)) return e;
    } else if (is_short_tag(tag) && tag != TagShort0) {
        if (Value* e = hash_get_n(a, k->inl, tag - TagShort0)) return e;
    }
    return array_get(a, to_int(k));
}

int hash_keys(const Value* v, const char** out) {
    if (!v) {
        object_assertion();
        return -1;
    }
    if (value_tag(v) != TagArray || !v->arr->index) return -1;
    const KeyIndex* t = v->arr->index;
    int count = t->nodeCount;
    if (out) {
        // Only positions below the count are written: that is the room the
        // caller made for the answer.
        for (int b = 0; b < t->bucketCount; ++b)
            for (KeyNode* n = t->buckets[b]; n; n = n->next)
                if (n->value >= 0 && n->value < count) out[n->value] = n->key;
    }
    return count;
}

Value* keys_array(const Value* v) {
    if (!v) {
        object_assertion();
        return nullptr;
    }
    if (value_tag(v) != TagArray || !v->arr->index) return nullptr;
    StickySection section;
    const KeyIndex* t = v->arr->index;
    Value* result = new_value();
    make_array(result, t->nodeCount);
    int i = 0;
    for (int b = 0; b < t->bucketCount; ++b)
        for (KeyNode* n = t->buckets[b]; n; n = n->next) set_string(result->arr->elements()[i++], n->key);
    return result;
}

int make_hash(Value* v, const char* const* keys, int n) {
    if (!v) {
        object_assertion();
        return -1;
    }
    StickySection section;
    make_array(v, n);
    ArrayRec* rec = v->arr;
    if (rec->index && !rec->indexBorrowed) index_free(rec->index);
    rec->index = index_new(0, 0, true, true);
    rec->indexBorrowed = 0;
    for (int i = 0; keys && i < n; ++i) {
        if (!keys[i]) continue;
        KeyNode* node = index_insert(rec->index, keys[i]);
        if (node->value == -1) node->value = i;
        set_int(rec->elements()[i], 0);
    }
    return 0;
}

}  // namespace ox
