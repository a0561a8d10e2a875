// book.h - the compiled unit: the bytecode of one source file with every
// table its instructions index.
//
// Code positions. Every position a book keeps - a function's entry, an error
// label, a line mark - is an offset from the start of the book's code, never
// an address. The code buffer may therefore move (the compiler grows it, a
// loaded image lands anywhere) without any table being rebased; the
// interpreter turns an offset into an address as `book->code + offset` when it
// enters a function or jumps to an error label. An entry offset of 0 is the
// main code: functions always start after the jump that skips their body, so
// no function starts at 0. code_relocate and line_table_shift remain for code
// that really moves positions (code inserted in front).
//
// Ownership. A book owns every text and record it points to. Names and
// string constants of a loaded book live in the two image blobs; texts added
// later are separate copies (the tables' ext_mark tells them apart).
#pragma once

#include <cstdint>
#include <new>

#include "books/table.h"

struct Value;
struct PrimLibrary;

namespace ox {

struct Book;
struct NameIndex;  // caseless text -> position (name_index.h)

// --- names and string constants -------------------------------------------

struct NameTable {
    int32_t count = 0;
    int32_t capacity = 0;
    // Names below ext_mark live in the book's name blob and are not freed one
    // by one; later names are owned copies. 0 for a table built in memory.
    int32_t ext_mark = 0;
    char** texts = nullptr;
    NameIndex* index = nullptr;  // built on first lookup, then kept current
};

struct StringTable {
    int32_t count = 0;
    int32_t capacity = 0;
    int32_t ext_mark = 0;  // texts below it live in the string blob
    char** texts = nullptr;
};

inline const char* name_text(const NameTable* t, int64_t index) {
    return t && index >= 0 && index < t->count ? t->texts[index] : nullptr;
}

// --- globals, initialisers ---------------------------------------------------

// Bit 31 of a global's name word marks a system variable; after book
// initialisation such an entry holds SysvarRegistered (bits 31 and 30, name
// index 0) and its value lives in the book registry.
inline constexpr uint32_t GlobalSysvarBit = 0x80000000u;
inline constexpr uint32_t GlobalRegistered = 0xC0000000u;
inline constexpr uint32_t GlobalNameMask = 0x7fffffffu;

struct GlobalEntry {
    uint32_t name = 0;
    Value* value = nullptr;
};

struct GlobalTable {
    int32_t count = 0;
    int32_t capacity = 0;
    GlobalEntry* items = nullptr;
    IndexMap by_name;     // unflagged name word -> first position
    IndexMap by_flagged;  // name index of a bit-31 word -> first position
};

enum InitType : uint32_t {
    INIT_NIL = 0,
    INIT_INT = 1,
    INIT_DOUBLE = 2,
    INIT_STRING = 3,   // string-constant index
    INIT_FILL = 4,     // array of n equal elements: one element child
    INIT_LIST = 5,     // array literal: count children
    INIT_KEYED = 6,    // keyed element: key child (string), then value child
    INIT_TEXT = 7,     // owned text, in memory only
};
inline constexpr uint32_t InitTypeMask = 0x0fff;
inline constexpr uint32_t InitConstBit = 0x1000;

struct InitNode {
    uint32_t target = 0;  // global-array position (top-level nodes)
    uint32_t type = 0;    // bits 0-11 InitType, bit 12 constant
    union {
        int32_t i;      // INIT_INT
        double d;       // INIT_DOUBLE
        int32_t str;    // INIT_STRING
        int32_t count;  // INIT_FILL, INIT_LIST
        char* text;     // INIT_TEXT
    };
    InitNode* element = nullptr;  // first child
    InitNode* next = nullptr;     // next sibling / next node of the list
    InitNode() : d(0.0) {}
};
inline uint32_t init_kind(const InitNode* n) { return n->type & InitTypeMask; }

// --- functions ---------------------------------------------------------------

struct NamePair {
    int32_t name;
    int32_t value;  // slot of a local, position of a parameter
};

struct PairList {
    int32_t capacity = 0;
    int32_t count = 0;
    NamePair* items = nullptr;
};

struct FunctionRecord {
    int32_t name = -1;         // name index; -1 for a main record
    uint32_t code = 0;         // entry offset; 0 = main code
    uint32_t error_label = 0;  // offset; 0 = none
    PairList locals;
    PairList params;
    Book* owner = nullptr;
};

struct FunctionTable {
    int32_t count = 0;
    int32_t capacity = 0;
    FunctionRecord** items = nullptr;  // records never move once made
    IndexMap by_name;                  // name index -> position
};

// --- libraries ---------------------------------------------------------------

struct LibraryEntry {
    int32_t name = -1;              // string-constant index; -1 built in
    int32_t version = 0;            // < 0: take whatever is loaded
    PrimLibrary* library = nullptr; // descriptor
    int32_t context = -1;           // loaded-library number; -1 until bound
};

struct LibraryTable {
    int32_t count = 0;
    int32_t capacity = 0;
    LibraryEntry* items = nullptr;
};

// --- line table ----------------------------------------------------------------

struct LineEntry {
    int32_t breakpoint;
    int32_t line;
    int64_t position;  // code offset just after the code of that line
};
static_assert(sizeof(LineEntry) == 16, "line entries are 16 bytes");

struct LineTable {
    int32_t capacity = 0;  // 0 = no table
    int32_t count = 0;
    LineEntry* entries = nullptr;
};

// --- the book --------------------------------------------------------------------

enum BookFlags : uint32_t {
    BookLibrariesBound = 1u << 0,
    BookGlobalsInitialised = 1u << 1,
};

struct Book {
    uint32_t flags = 0;
    char* name = nullptr;
    char* source_path = nullptr;
    char* image_path = nullptr;
    Book* next = nullptr;       // book registry list
    Book* including = nullptr;  // name lookups fall back to it
    int32_t id = -1;
    int32_t permanent = 0;
    LibraryTable libraries;
    int32_t string_blob_size = 0;  // blob size + 1; 0 = strings held one by one
    int32_t name_blob_size = 0;
    char* string_blob = nullptr;
    char* name_blob = nullptr;
    FunctionRecord main;
    NameTable names;
    StringTable strings;
    GlobalTable globals;
    int32_t init_count = 0;
    InitNode* inits = nullptr;  // newest first
    FunctionTable functions;
    LineTable lines;
    int32_t code_capacity = 0;
    int32_t code_length = 0;
    uint8_t* code = nullptr;
};

// A new empty book: main record owned by the book, the two built-in library
// entries (core primitives bound to 0, the default library bound to 1 with
// its descriptor's version), and a copy of `name` (may be null).
Book* book_new(const char* name);

// Frees the book and everything it owns. Null is ignored.
void book_free(Book* book);

// Frees an initialiser node with its children (not its siblings).
void init_node_free(InitNode* node);

// Hands the book a code area of `length` bytes inside `capacity` (taking
// ownership; the old code is freed).
void book_set_code(Book* book, uint8_t* code, int32_t length, int32_t capacity);

// A string constant's text, or null when index is outside the table.
inline const char* string_text(const Book* book, int64_t index) {
    return index >= 0 && index < book->strings.count ? book->strings.texts[index] : nullptr;
}

// Copies blob-held string constants out one by one and releases the string
// blob, so the table can be changed entry by entry (message files).
void string_table_unblob(Book* book);

}  // namespace ox
