// book.cpp - creating and freeing books, and the library seam.
#include "books/book.h"

#include <cstring>

#include "books/library_hooks.h"
#include "books/line_table.h"
#include "books/name_index.h"
#include "oxtal_prim.h"

namespace ox {

// Process-wide hooks read by book_new; books created before set_library_hooks record null library
// descriptors with version 0.
static LibraryHooks g_hooks;

void set_library_hooks(const LibraryHooks* hooks) { g_hooks = hooks ? *hooks : LibraryHooks{}; }
const LibraryHooks& library_hooks() { return g_hooks; }

int32_t library_version(const PrimLibrary* library) {
    return library ? int32_t(library->libVersion) : 0;
}

Book* book_new(const char* name) {
    Book* book = new (xcalloc(1, sizeof(Book))) Book();
    if (name) book->name = xstrdup(name);
    book->main.name = -1;
    book->main.owner = book;
    // A missing hook gives a null descriptor and version 0. The entries are pushed in a fixed
    // order: core at position 0 with context 0, then the default library at position 1 with
    // context 1.
    PrimLibrary* core = g_hooks.core_library ? g_hooks.core_library() : nullptr;
    PrimLibrary* deflt = g_hooks.default_library ? g_hooks.default_library() : nullptr;
    *table_push(book->libraries.count, book->libraries.capacity, book->libraries.items, 4, 4) =
        LibraryEntry{-1, library_version(core), core, 0};
    *table_push(book->libraries.count, book->libraries.capacity, book->libraries.items, 4, 4) =
        LibraryEntry{-1, library_version(deflt), deflt, 1};
    return book;
}

void init_node_free(InitNode* node) {
    if (!node) return;
    // Children hang off element as a sibling chain. Each one is unlinked and freed in turn, so the
    // recursion depth follows nesting, not the number of siblings.
    for (InitNode* child = node->element; child;) {
        InitNode* next = child->next;
        child->next = nullptr;
        init_node_free(child);
        child = next;
    }
    // Only INIT_TEXT uses the text member of the union. For other kinds it holds a number and must
    // not be freed.
    if (init_kind(node) == INIT_TEXT) xfree(node->text);
    xfree(node);
}

static void free_pairs(PairList& list) { table_release(list.count, list.capacity, list.items); }

static void free_function(FunctionRecord* f) {
    free_pairs(f->locals);
    free_pairs(f->params);
}

static void free_texts(int32_t count, int32_t ext_mark, char** texts, bool blob) {
    // With a blob, entries below ext_mark point into it and are skipped. For example, count 10 and
    // ext_mark 7 frees texts[7] to texts[9], and the blob itself is freed later in book_free.
    for (int32_t i = blob ? ext_mark : 0; i < count; ++i) xfree(texts[i]);
    xfree(texts);
}

void book_free(Book* book) {
    if (!book) return;
    xfree(book->name);
    xfree(book->source_path);
    xfree(book->image_path);
    xfree(book->libraries.items);
    free_texts(book->names.count, book->names.ext_mark, book->names.texts, book->name_blob != nullptr);
    name_index_free(book->names.index);
    free_texts(book->strings.count, book->strings.ext_mark, book->strings.texts,
               book->string_blob != nullptr);
    xfree(book->name_blob);
    xfree(book->string_blob);
    book->globals.by_name.drop();
    book->globals.by_flagged.drop();
    xfree(book->globals.items);
    for (InitNode* n = book->inits; n;) {
        InitNode* next = n->next;
        n->next = nullptr;
        init_node_free(n);
        n = next;
    }
    for (int32_t i = 0; i < book->functions.count; ++i) {
        free_function(book->functions.items[i]);
        xfree(book->functions.items[i]);
    }
    xfree(book->functions.items);
    book->functions.by_name.drop();
    // The main record is embedded in the book, so only its pair lists are freed.
    free_function(&book->main);
    line_table_free(book);
    xfree(book->code);
    // book_new placement-constructs the Book in xcalloc memory, so the destructor runs explicitly
    // before xfree releases the storage.
    book->~Book();
    xfree(book);
}

void book_set_code(Book* book, uint8_t* code, int32_t length, int32_t capacity) {
    // Handing back the current buffer keeps it; any other buffer replaces the old one, which is
    // freed.
    if (book->code != code) xfree(book->code);
    book->code = code;
    book->code_length = length;
    book->code_capacity = capacity;
}

void string_table_unblob(Book* book) {
    if (!book->string_blob) return;
    StringTable& t = book->strings;
    // Each blob-held text gets its own copy before the blob goes. With ext_mark at 0, book_free
    // then frees every entry one by one.
    for (int32_t i = 0; i < t.ext_mark && i < t.count; ++i) t.texts[i] = xstrdup(t.texts[i]);
    t.ext_mark = 0;
    xfree(book->string_blob);
    book->string_blob = nullptr;
    book->string_blob_size = 0;
}

}  // namespace ox
