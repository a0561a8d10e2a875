// workstack.h - a growable LIFO of plain records on the process allocator.
//
// The walks over nested arrays (marking, assignment, the transfer encoding,
// the object dump) keep their pending work here instead of on the native
// stack, so no nesting depth a program can build overflows it. Elements must
// be trivially copyable; the storage is released with the stack.
#pragma once

#include <cstddef>
#include <cstring>
#include <type_traits>

#include "objmem/alloc.h"

namespace ox {

template <typename T>
class WorkStack {
    static_assert(std::is_trivially_copyable_v<T>, "work items are plain records");

public:
    WorkStack() = default;
    ~WorkStack() { xfree(items_); }
    WorkStack(const WorkStack&) = delete;
    WorkStack& operator=(const WorkStack&) = delete;

    bool empty() const { return size_ == 0; }
    size_t size() const { return size_; }
    void clear() { size_ = 0; }

    void push(const T& item) {
        if (size_ == capacity_) grow();
        items_[size_++] = item;
    }
    T pop() { return items_[--size_]; }
    T& top() { return items_[size_ - 1]; }

private:
    void grow() {
        size_t cap = capacity_ ? capacity_ * 2 : 64;
        items_ = static_cast<T*>(xrealloc(items_, cap * sizeof(T)));
        capacity_ = cap;
    }

    T* items_ = nullptr;
    size_t size_ = 0;
    size_t capacity_ = 0;
};

}  // namespace ox
