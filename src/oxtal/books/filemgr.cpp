// filemgr.cpp - finding, loading, compiling and saving books.
#include "books/filemgr.h"

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

#include "books/book.h"
#include "books/cache.h"
#include "books/image.h"
#include "books/msgfile.h"
#include "launcher/log.h"
#include "launcher/runtime.h"
#include "launcher/stream.h"
#include "objmem/alloc.h"
#include "vm/bookload.h"
#include "vm/globals.h"
#include "vm/vm.h"

namespace ox {

namespace {

// While no compiler is set, compile_source fails for every source.
SourceCompiler g_compiler = nullptr;

const char* binary_root_of(const BookRegistry* registry) {
    return registry && registry->context ? registry->context->binary_root : nullptr;
}

std::vector<std::string> search_path_of(const BookRegistry* registry) {
    const RuntimeContext* c = registry ? registry->context : nullptr;
    return request_search_path(c ? c->vm : nullptr, c ? c->search_path : nullptr);
}

// The first candidate pair where the source or the image exists.
struct Found {
    std::string source, image;
    bool source_exists = false, image_exists = false;
    struct timespec source_time {}, image_time {};
    std::string last_image;  // the last image path looked at
};

// Records last_image even when neither file exists, so book_load_image can name the last path
// tried. It returns 1 to stop at the first candidate where either the source or the image exists,
// keeping both modification times.
int visit_existing(const char* source, const char* image, void* data) {
    auto* f = static_cast<Found*>(data);
    f->last_image = image ? image : "";
    f->source_exists = source && file_mod_time(source, &f->source_time);
    f->image_exists = image && file_mod_time(image, &f->image_time);
    if (!f->source_exists && !f->image_exists) return 0;
    f->source = source ? source : "";
    f->image = image ? image : "";
    return 1;
}

// Relies on for_each_candidate returning nonzero once visit_existing has accepted a candidate.
bool find_first(BookRegistry* registry, const char* name, unsigned wants, Found* found) {
    return for_each_candidate(search_path_of(registry), name, binary_root_of(registry), wants, visit_existing, found) !=
           0;
}

// Reads a whole file; false when it cannot be opened or read.
bool read_file(const char* path, std::string* text) {
    FILE* f = std::fopen(path, "rb");
    if (!f) return false;
    text->clear();
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text->append(buf, n);
    bool ok = !std::ferror(f);
    std::fclose(f);
    return ok;
}

// Loads an image file: opens it, probes its header, rewinds and loads.
Book* load_image_file(const char* path) {
    Stream* s = file_stream_open(path, "rb");
    if (!s) return nullptr;
    Book* book = nullptr;
    // The header probe consumes bytes, so the stream is rewound before book_load. A failure at
    // either step gives null, and the stream is released in every case.
    if (book_probe_header(s) == 0 && s->rewind(s) == 0) book = book_load(s);
    s->release(s);
    return book;
}

// Writes the image through a memory stream, which replaces the file in one
// rename when it is released.
int write_image(const Book* book, const char* path, const char* mode) {
    // Creates missing parent directories before opening; returns -1 when saving or releasing the
    // stream fails.
    if (!path || make_parent_dirs(path) != 0) return -1;
    Stream* s = memory_stream_open(path, mode);
    if (!s) return -1;
    int rc = book_save(s, book);
    if (rc != 0) s->rewind(s);  // nothing of a refused book reaches the file
    int closed = s->release(s);
    return rc == 0 && closed == 0 ? 0 : -1;
}

}  // namespace

void set_source_compiler(SourceCompiler compiler) { g_compiler = compiler; }

// The book is named after the part of image_path after its last slash or backslash. For example,
// "out\a/b.img" gives "b.img". Diagnostics go to the source's .err listing only when the binary
// root is local.
Book* compile_source(BookRegistry* registry, const char* source_path, const char* image_path, int kind) {
    std::string text;
    if (!source_path || !read_file(source_path, &text)) {
        if (trace_level() >= 2)
            log_line("FileManager: failed to open source file \"%s\" for compile.", source_path ? source_path : "(null)");
        return nullptr;
    }
    // Sources compiled beside their images leave their diagnostics in a
    // listing next to them; an empty listing removes an old one.
    Stream* listing = nullptr;
    LogDiversion previous{};
    if (root_is_local(binary_root_of(registry))) {
        std::string err_name = std::string(source_path) + ".err";
        listing = memory_stream_open(err_name.c_str(), "w+");
        if (listing) previous = log_divert(listing);
    }
    Book* book = nullptr;
    // Without an image path nothing is compiled and null is returned, but the listing is still
    // restored and released below.
    if (image_path) {
        const char* slash = std::strrchr(image_path, '/');
        const char* back = std::strrchr(image_path, '\\');
        const char* file = slash > back ? slash : back;
        book = book_new(file ? file + 1 : image_path);
        book->source_path = xstrdup(source_path);
        if (!g_compiler || g_compiler(book, source_path, text, kind) != 0) {
            if (trace_level() >= 2) log_line("FileManager: failed to compile source");
            book_free(book);
            book = nullptr;
        }
    }
    if (listing) {
        // The log is restored before the listing is released, so no later message is written to a
        // released stream.
        log_restore(previous);
        listing->release(listing);
    }
    return book;
}

Book* book_request(BookRegistry* registry, const char* name) {
    Found f;
    if (!find_first(registry, name, WantSource | WantImage, &f)) return nullptr;
    Book* book = nullptr;
    // Only an image: it is loaded. Both exist and the source is not later than the image: the
    // image is loaded. Otherwise the source is compiled and its image rewritten; for example, a
    // newer source over an existing image compiles and writes with "w+b".
    if (f.image_exists && !f.source_exists) {
        book = load_image_file(f.image.c_str());
        if (!book) return nullptr;
        book->image_path = xstrdup(f.image.c_str());
    } else {
        if (f.image_exists && !time_later(f.source_time, f.image_time)) {
            book = load_image_file(f.image.c_str());
            if (book) {
                book->source_path = xstrdup(f.source.c_str());
                book->image_path = xstrdup(f.image.c_str());
            }
        }
        // Also reached when an up-to-date image fails to load, so a broken image is replaced by a
        // fresh compile.
        if (!book) {
            book = compile_source(registry, f.source.c_str(), f.image.c_str(), source_kind(name));
            if (!book) return nullptr;
            book->image_path = xstrdup(f.image.c_str());
            // A book whose image cannot be written still runs.
            write_image(book, f.image.c_str(), f.image_exists ? "w+b" : "wb");
        }
    }
    // Registration assigns the ID and enters the cache, which may evict another, older book.
    book_register(registry, book);
    return book;
}

Book* book_compile(BookRegistry* registry, const char* name) {
    Found f;
    // Always compiles when the source exists, even over an up-to-date image, and writes no image.
    if (!find_first(registry, name, WantSource | WantImage, &f) || !f.source_exists) {
        if (trace_level() >= 2) log_line("FileManager: ryx source file\"%s\" not found.", name ? name : "(null)");
        return nullptr;
    }
    Book* book = compile_source(registry, f.source.c_str(), f.image.c_str(), source_kind(name));
    if (!book) return nullptr;
    book->image_path = xstrdup(f.image.c_str());
    book_register(registry, book);
    return book;
}

Book* book_load_image(BookRegistry* registry, const char* name) {
    if (!name || !*name) {
        if (trace_level() >= 2) log_line("FileManager : file not specified.");
        return nullptr;
    }
    Found f;
    if (!find_first(registry, name, WantImage, &f) || !f.image_exists) {
        if (trace_level() >= 2) log_line("FileManager : binary file \"%s\" not found.", f.last_image.c_str());
        return nullptr;
    }
    Stream* s = file_stream_open(f.image.c_str(), "rb");
    if (!s) {
        if (trace_level() >= 2) log_line("FileManager : failed to open binary file\"%s\" for load.", f.image.c_str());
        return nullptr;
    }
    Book* book = nullptr;
    if (book_probe_header(s) == 0 && s->rewind(s) == 0) book = book_load(s);
    s->release(s);
    if (!book) return nullptr;
    // source_path is set to the image path too, so visit_loaded can match this book through either
    // field.
    book->source_path = xstrdup(f.image.c_str());
    book->image_path = xstrdup(f.image.c_str());
    // An image-only book is never pinned by registration.
    int32_t permanent = book->permanent;
    book->permanent = 0;
    book_register(registry, book);
    book->permanent = permanent;
    return book;
}

int book_save_image(const Book* book) {
    // A null book or a failed write both give -1; an existing image is replaced through "w+b".
    if (!book || write_image(book, book->image_path, "w+b") != 0) {
        if (trace_level() >= 2) log_line("FileManager: failed to open binary file for save.");
        return -1;
    }
    return 0;
}

namespace {

struct FindLoaded {
    BookRegistry* registry;
    Book* found = nullptr;
};

bool same_path(const char* a, const char* b) { return a && b && std::strcmp(a, b) == 0; }

// For each candidate pair, scans the whole registry list and matches a book by an exact path
// comparison on either its source or its image path.
int visit_loaded(const char* source, const char* image, void* data) {
    auto* f = static_cast<FindLoaded*>(data);
    for (Book* b = f->registry->first; b; b = b->next) {
        if (same_path(b->source_path, source) || same_path(b->image_path, image)) {
            f->found = b;
            return 1;
        }
    }
    return 0;
}

}  // namespace

namespace {

// Programs name the same books again and again (external calls, includes in
// loops), so the answers of book_find_loaded are remembered. An answer
// depends on the name, the requesting book (its directory comes first in the
// search), the configured search path and binary root, and the set of loaded
// books; the cache generation covers the last, the rest is compared.
struct LoadedMemo {
    uint64_t generation = 0;
    const BookRegistry* registry = nullptr;
    const Book* from = nullptr;
    std::string name, search_path, root;
    Book* book = nullptr;
};
// Direct-mapped: a name that hashes to an occupied slot overwrites the answer kept there.
constexpr size_t kMemoSlots = 32;
LoadedMemo g_memo[kMemoSlots];

// A null text matches an empty kept string, so null and "" are treated as the same setting.
bool same_text(const std::string& kept, const char* text) { return text ? kept == text : kept.empty(); }

LoadedMemo& memo_slot(const Book* from, const char* name) {
    // Mixes the name's hash with the requesting book's address, then picks one of 32 slots by
    // remainder.
    size_t h = std::hash<std::string_view>{}(name) ^ (reinterpret_cast<uintptr_t>(from) >> 4);
    return g_memo[h % kMemoSlots];
}

}  // namespace

Book* book_find_loaded(BookRegistry* registry, const char* name) {
    if (!registry || !registry->first || !name) return nullptr;
    const RuntimeContext* c = registry->context;
    const Book* from = c && c->vm ? c->vm->book : nullptr;
    const char* search = c ? c->search_path : nullptr;
    const char* root = binary_root_of(registry);
    LoadedMemo& m = memo_slot(from, name);
    // A hit needs every remembered input to be equal; it still counts a use, as a fresh search
    // would.
    if (m.generation == cache_generation() && m.registry == registry && m.from == from && m.name == name &&
        same_text(m.search_path, search) && same_text(m.root, root)) {
        cache_touch(registry, m.book->id);
        return m.book;
    }
    FindLoaded f{registry};
    for_each_candidate(search_path_of(registry), name, root, WantSource | WantImage, visit_loaded, &f);
    // Misses are not remembered, so an unknown name searches again on every call.
    if (!f.found) return nullptr;
    cache_touch(registry, f.found->id);
    // cache_touch leaves the generation unchanged, so the value read here is the same one compared
    // on the next call.
    m.generation = cache_generation();
    m.registry = registry;
    m.from = from;
    m.name = name;
    m.search_path = search ? search : "";
    m.root = root ? root : "";
    m.book = f.found;
    return f.found;
}

// Linear search of the registry list; null for a null registry or an unknown ID.
Book* book_by_id(BookRegistry* registry, int32_t id) {
    for (Book* b = registry ? registry->first : nullptr; b; b = b->next)
        if (b->id == id) return b;
    return nullptr;
}

// Sets both the book's flag and its cache state; a book without a cache entry only gets the flag.
void book_pin(BookRegistry* registry, Book* book) {
    if (!book) return;
    book->permanent = 1;
    cache_set_state(registry, book->id, CacheState::Pinned);
}

void book_unpin(BookRegistry* registry, Book* book) {
    if (!book) return;
    book->permanent = 0;
    cache_set_state(registry, book->id, CacheState::Evictable);
}

void book_register(BookRegistry* registry, Book* book) {
    if (!registry || !book) return;
    // IDs come from the registry counter in increasing order, and books go to the head of the
    // list. cache_add runs before book_pin, so the entry exists when pinning sets its state.
    book->id = registry->next_id++;
    cache_add(registry, book->id);
    book->next = registry->first;
    registry->first = book;
    if (book->permanent) book_pin(registry, book);
    messages_attach(registry, book);
}

// --- the loader of the core primitives --------------------------------------------

namespace {

Book* loader_find(VM* vm, const char* name) { return vm ? book_find_loaded(vm->registry, name) : nullptr; }
Book* loader_load(VM* vm, const char* name) { return vm ? book_request(vm->registry, name) : nullptr; }
// Only acts on a book already loaded; returns -1 without loading it.
int loader_pin(VM* vm, const char* name, bool pin) {
    Book* book = loader_find(vm, name);
    if (!book) return -1;
    if (pin)
        book_pin(vm->registry, book);
    else
        book_unpin(vm->registry, book);
    return 0;
}

}  // namespace

// Routes the core primitives' find, load and pin requests through the requesting machine's
// registry.
void install_file_manager_loader() {
    BookLoader loader;
    loader.find_loaded = loader_find;
    loader.load = loader_load;
    loader.pin = loader_pin;
    set_book_loader(&loader);
}

}  // namespace ox
