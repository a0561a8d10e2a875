// bookload.h - the seam between the primitives that load books by name
// (loadbook, include, lock, unlock) and the file manager that owns the book
// cache. The file manager installs its functions at start-up; until then no
// book can be found or loaded and pinning does nothing.
#pragma once

namespace ox {

struct VM;
struct Book;

struct BookLoader {
    // The cached book of that name, or null.
    Book* (*find_loaded)(VM* vm, const char* name) = nullptr;
    // Finds the program file, loads or compiles it and caches the book; null
    // on failure.
    Book* (*load)(VM* vm, const char* name) = nullptr;
    // Pins (pin set) or releases the cached book of that name against
    // eviction; 0, or -1 when there is no such book.
    int (*pin)(VM* vm, const char* name, bool pin) = nullptr;
};

// Installs the loader (copied); null restores the empty one.
void set_book_loader(const BookLoader* loader);
const BookLoader& book_loader();

}  // namespace ox
