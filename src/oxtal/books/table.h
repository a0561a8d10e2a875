// table.h - the count-plus-capacity arrays of books and the small direct
// maps that make name lookups O(1).
//
// Book tables grow in fixed steps (256 for names and strings, 64 for globals
// and functions, 16 or 64 for pairs) and are released as a whole; they hold
// plain records only and allocate through the interpreter's wrappers.
#pragma once

#include <climits>
#include <cstdint>
#include <type_traits>

#include "objmem/alloc.h"

namespace ox {

// Makes room for one more item, growing by `step` (the first allocation
// takes `first` items). Returns the new, zeroed item; count is raised.
template <class T>
T* table_push(int32_t& count, int32_t& capacity, T*& items, int32_t first, int32_t step) {
    static_assert(std::is_trivially_copyable_v<T>, "book tables hold plain records");
    if (count >= capacity) {
        int32_t grow = capacity == 0 ? first : step;
        int32_t cap = capacity + grow;
        items = static_cast<T*>(xrealloc(items, sizeof(T) * size_t(cap)));
        for (int32_t i = capacity; i < cap; ++i) items[i] = T{};
        capacity = cap;
    }
    return &items[count++];
}

template <class T>
void table_release(int32_t& count, int32_t& capacity, T*& items) {
    xfree(items);
    items = nullptr;
    count = capacity = 0;
}

// A direct map from a small non-negative key (a name index) to a position,
// built on first use from the table it indexes and dropped whenever the
// table changes in a way the map cannot follow. -1 = no entry.
struct IndexMap {
    int32_t size = 0;          // keys 0 .. size-1 are mapped
    int32_t* slots = nullptr;  // null = not built

    bool built() const { return slots != nullptr; }
    void reset(int32_t n) {
        xfree(slots);
        size = n < 1 ? 1 : n;
        slots = static_cast<int32_t*>(xmalloc(sizeof(int32_t) * size_t(size)));
        for (int32_t i = 0; i < size; ++i) slots[i] = -1;
    }
    void drop() {
        xfree(slots);
        slots = nullptr;
        size = 0;
    }
    // Records key -> pos unless the key already has a position (first
    // wins); a built map grows to cover the key.
    void add_first(int64_t key, int32_t pos) {
        if (!slots || key < 0 || key > INT32_MAX / 2) return;
        if (key >= size) {
            int32_t n = size * 2 > key ? size * 2 : int32_t(key) + 1;
            slots = static_cast<int32_t*>(xrealloc(slots, sizeof(int32_t) * size_t(n)));
            for (int32_t i = size; i < n; ++i) slots[i] = -1;
            size = n;
        }
        if (slots[key] < 0) slots[key] = pos;
    }
    int32_t get(int64_t key) const { return key >= 0 && key < size ? slots[key] : -1; }
};

}  // namespace ox
