// fuzz_book_load - the book image reader over arbitrary bytes.
//
// Every input must either be refused or give a book that the writer can
// store again; an image written from a loaded book must load and write back
// to the same bytes. The listing walks every table and instruction of what
// was accepted. Two stand-in libraries can be required by name, so the
// library records are exercised too. An accepted book whose initial values
// stay small is then initialised in a registry and every name is resolved.
//
//   fuzz_book_load -max_total_time=600 -jobs=1 corpus/
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "books/book.h"
#include "books/image.h"
#include "books/library_hooks.h"
#include "books/listing.h"
#include "objmem/alloc.h"
#include "objmem/value.h"
#include "oxtal_prim.h"
#include "vm/globals.h"

namespace {

PrimEntry rows[] = {{"print", 1, 0, nullptr, 0}, {nullptr, 1, 0, nullptr, 0}, {"substr", 1, 0, nullptr, 0}};

PrimLibrary make(const char* name, uint32_t version) {
    PrimLibrary lib;
    std::memset(&lib, 0, sizeof lib);
    lib.name = name;
    lib.libVersion = version;
    lib.primitiveCount = 3;
    lib.primitives = rows;
    return lib;
}

PrimLibrary core = make("CORE", 1);
PrimLibrary stock = make("DEFAULTLIB", 0);
PrimLibrary json = make("JSONLIB", 3);

PrimLibrary* find(const char* name) {
    if (!std::strcmp(name, "JSONLIB")) return &json;
    if (!std::strcmp(name, "DEFAULTLIB")) return &stock;
    return nullptr;
}

void install() {
    static bool done = false;
    if (done) return;
    done = true;
    ox::LibraryHooks hooks;
    hooks.core_library = [] { return &core; };
    hooks.default_library = [] { return &stock; };
    hooks.find_library = find;
    hooks.bind_library = [](void*, PrimLibrary*, int32_t* number) {
        *number = 2;
        return 0;
    };
    ox::set_library_hooks(&hooks);
    ox::init_object_memory(1000);
}

// Cells the node's value takes, stopping early past `limit`.
uint64_t cells_of(const ox::InitNode* n, uint64_t limit) {
    if (!n) return 0;
    uint64_t cells = 1;
    switch (ox::init_kind(n)) {
    case ox::INIT_FILL:
        if (n->count > 0) cells += uint64_t(n->count) * (cells_of(n->element, limit) + 1);
        break;
    case ox::INIT_LIST:
        cells += n->count > 0 ? uint64_t(n->count) : 0;
        for (const ox::InitNode* k = n->element; k && cells <= limit; k = k->next) cells += cells_of(k, limit);
        break;
    case ox::INIT_KEYED: cells += cells_of(n->element, limit) + cells_of(n->element->next, limit); break;
    default: break;
    }
    return cells;
}

void initialise_and_resolve(ox::Book* book) {
    uint64_t cells = 0;
    for (const ox::InitNode* n = book->inits; n && cells <= 20000; n = n->next) cells += cells_of(n, 20000);
    if (cells > 20000) return;
    ox::BookRegistry* registry = ox::registry_new(nullptr);
    registry->first = book;
    book->id = 1;
    ox::book_init_resources(registry, nullptr, book);
    for (int32_t i = 0; i < book->names.count; ++i) {
        ox::global_lookup(registry, book, i);
        ox::function_lookup(registry, book, i);
    }
    registry->first = nullptr;
    ox::registry_free(registry);
}

void check_book(ox::Book* book, unsigned flags) {
    if (!ox::code_verify(book, nullptr)) std::abort();
    std::string listing = ox::book_listing(book);
    if (listing.empty()) std::abort();
    uint8_t* first = nullptr;
    size_t first_size = 0;
    if (ox::book_image_bytes(book, &first, &first_size) != 0) std::abort();
    ox::Book* again = ox::book_load_bytes(first, first_size, flags);
    if (!again) std::abort();
    uint8_t* second = nullptr;
    size_t second_size = 0;
    if (ox::book_image_bytes(again, &second, &second_size) != 0) std::abort();
    if (second_size != first_size || std::memcmp(first, second, first_size) != 0) std::abort();
    ox::xfree(first);
    ox::xfree(second);
    ox::book_free(again);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    install();
    for (unsigned flags : {0u, unsigned(ox::LoadInspect)}) {
        ox::Book* book = ox::book_load_bytes(data, size, flags);
        if (!book) continue;
        check_book(book, flags);
        if (!(flags & ox::LoadInspect)) initialise_and_resolve(book);
        ox::book_free(book);
    }
    return 0;
}
