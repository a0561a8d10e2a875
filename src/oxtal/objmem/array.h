// array.h - arrays with keys, and the key index that is also the
// interpreter's general name table.
//
// Arrays. The one container type: a cell of tag Array whose payload is an
// array record holding `count` element cells. Every slot owns its own cell
// (assignment copies, never shares), growing allocates nil cells, shrinking
// only lowers the count. An array may carry a key index mapping text keys to
// element positions; such an array is a "hash". A key is bound, when first
// used, to the position equal to the number of keys before it, whatever
// elements the array already has; keys compare without regard to case and
// must start with a byte in 'A'..'z' (so "3" is always a position).
//
// Key index. A chained hash table (ELF hash, prime bucket counts, new nodes
// appended at the tail of their chain) mapping texts to 64-bit numbers. With
// `caseless` the hash upper-cases ASCII letters first and the comparison
// ignores ASCII case; a key keeps the spelling it was first inserted with.
// With `copyKeys` the table owns copies of the key texts; without, it keeps
// the caller's pointers, which must outlive it. An optional node pool fixes
// the capacity: inserting into a full pool fails. Enumeration is bucket by
// bucket from bucket 0, each chain head to tail. Symbol tables, primitive
// name indexes and the environment table are key indexes too. The bucket
// count is fixed at creation (programs see the order it gives), so a table
// holding many more keys than buckets adds an open-addressing side table
// that its lookups use instead of walking the long chains.
#pragma once

#include <cstddef>
#include <cstdint>

#include "objmem/value.h"

namespace ox {

// ---------------------------------------------------------------------------
// Key index.

struct KeyNode {
    int64_t value;  // -1 when just created; an array index: the element position
    char* key;
    KeyNode* next;
    KeyNode* prev;
};
static_assert(sizeof(KeyNode) == 32, "key nodes are 32 bytes");

struct KeyAccel;

struct KeyIndex {
    uint32_t copyKeys;
    uint32_t caseless;
    int32_t nodeCount;
    int32_t poolSize;     // <= 0: no pool
    KeyNode* pool;
    KeyNode* poolFree;    // free pool nodes, linked through next
    int32_t bucketCount;
    KeyNode** buckets;    // bucketCount chain heads (stored after the table)
    // Lookup accelerator, present only while the chains are long (see
    // array.cpp); the chains stay the one record of the keys and their order.
    KeyAccel* accel;
};

// Bucket count for a requested size: 127 for size <= 0, else the first prime
// of the fixed list above size, at most 262139.
int index_bucket_count(int size);
// The ELF hash of a key (upper-cased first when caseless), before the modulo.
uint32_t index_hash(const char* key, size_t len, bool caseless);

KeyIndex* index_new(int size, int poolSize, bool caseless, bool copyKeys);
void index_free(KeyIndex* index);
// A new table with the same parameters, chains and key -> value pairs.
KeyIndex* index_clone(const KeyIndex* index);

// Finds the key's node or appends a new one with value -1; null for a null
// key, or when a pool has no free node left. The _n forms take a key of
// `len` bytes that need not be terminated (a table without copyKeys then
// keeps the pointer, so the key must be terminated at len all the same).
KeyNode* index_insert(KeyIndex* index, const char* key);
KeyNode* index_insert_n(KeyIndex* index, const char* key, size_t len);
KeyNode* index_find(const KeyIndex* index, const char* key);
KeyNode* index_find_n(const KeyIndex* index, const char* key, size_t len);
// Unlinks and frees the key's node (back to the pool when there is one);
// 0, or -1 when the key is absent.
int index_remove(KeyIndex* index, const char* key);
int index_count(const KeyIndex* index);
// Writes the nodes in enumeration order into out (when given); nodeCount.
int index_enumerate(const KeyIndex* index, KeyNode** out);
// Calls fn per node in enumeration order; -1 at the first non-zero answer.
using KeyNodeFn = int (*)(KeyNode* node, void* context);
int index_each(const KeyIndex* index, KeyNodeFn fn, void* context);

// ---------------------------------------------------------------------------
// Arrays.

struct ArrayRec {
    int32_t count;          // elements in use
    int32_t capacity;       // element slots allocated
    KeyIndex* index;        // null for a plain array
    uint32_t indexBorrowed; // 1: the index is not freed with the record
    Value** elements() { return reinterpret_cast<Value**>(this + 1); }
    Value* const* elements() const { return reinterpret_cast<Value* const*>(this + 1); }
};
static_assert(sizeof(ArrayRec) % alignof(Value*) == 0, "element slots follow the record");

// Count, or -1 when v is not an array (or null).
int array_size(const Value* v);
// Element i itself, null when v is no array or i is out of range.
Value* array_get(const Value* v, int i);
// Turns v into an array of max(n, 0) elements: an array keeps its elements
// (up to n) and its index, anything else loses its payload. Returns v.
Value* make_array(Value* v, int n);
// New count n (absolute) or count + n, at least 0; new slots get nil cells.
// Returns v, null when v is no array.
Value* resize(Value* v, int n, int absolute);
// Element i's payload is released and replaced by a copy of text; -1 when v
// is no array or i is out of range.
int array_set_text(Value* v, int i, const char* text);
// The element named by key, bound to the next position when new; null when v
// is no array, the key is null or starts outside 'A'..'z'.
Value* hash_get(Value* v, const char* key);
Value* hash_get_n(Value* v, const char* key, size_t len);
// The element access of the instruction set: a string key is tried as a key
// first, then (like every other key) as a position by to_int. An empty
// literal or heap-string key gives null; the empty short string is position 0.
Value* element_by_key(Value* a, Value* k);
// Number of keys, -1 when v is no array or has no index. With out, out[p] =
// key of the node bound to position p for every p < the count (pointers into
// the index); positions without a key are left as they are.
int hash_keys(const Value* v, const char** out);
// A new array of copies of the keys in enumeration order; null without index.
Value* keys_array(const Value* v);
// v becomes an array of n elements with a fresh index; key i (when not null)
// names element i, which becomes int 0; a repeated key keeps its first
// position. 0, or -1 for a null value.
int make_hash(Value* v, const char* const* keys, int n);
// Frees an array record and its index unless the index is borrowed. The
// element cells are left to the collector.
void array_release(ArrayRec* rec);

}  // namespace ox
