// globals.h - the global manager: the symbol side of books.
//
// It owns the tables the compiler fills (names, string constants, globals
// and their constant initialisers, functions with parameters and locals,
// book parameters, required libraries) and resolves names at run time for
// the interpreter loop and the primitives: across the chain of including
// books, into other loaded books (external files) and into the system
// variables that every book of a runtime context shares through the book
// registry. Before a book first runs, book_init_resources binds its
// libraries and initialises its globals.
//
// Lookup speed. Names are matched caselessly through a per-table index built
// on first lookup; functions and globals of a book are found by name index
// through direct maps built on first lookup and kept current, so CALL,
// PUSH_NAME and PUSH_GLOBAL cost one array access when the name is the
// book's own.
//
// Log texts that carry their component ("GlobalManager : ...") are written as
// raw lines; the others under the component "GlobalManager".
#pragma once

#include <cstdint>

#include "books/book.h"
#include "objmem/value.h"

namespace ox {

struct VM;
struct RuntimeContext;
struct BookCache;  // the file manager's cache of loaded books

// --- book registry ------------------------------------------------------------

struct SysvarTable {
    int32_t count = 0;
    int32_t capacity = 0;     // starts at 64, grows by 64
    GlobalEntry* items = nullptr;  // name = index in the registry's name table
    IndexMap by_name;
};

struct BookRegistry {
    Book* first = nullptr;     // loaded books, newest first (Book::next)
    int32_t next_id = 0;
    BookCache* cache = nullptr;  // owned and freed by the file manager
    NameTable names;
    SysvarTable sysvars;
    RuntimeContext* context = nullptr;
};

BookRegistry* registry_new(RuntimeContext* context);
// Frees the registry's tables and every book in its list (the file manager
// releases its cache first).
void registry_free(BookRegistry* registry);
// Calls visit for every root value the registry holds: each system variable
// and each global of each loaded book (the collector's roots).
void registry_visit_roots(BookRegistry* registry, RootVisitor visit, void* closure);

// --- names and strings ------------------------------------------------------------
// name_text(table, index) and string_text(book, index) are in books/book.h.

// Position of the text (caseless), or -1.
int32_t name_find(NameTable* table, const char* text);
// Position of the text, appending a copy when it is new; -1 for null.
int32_t name_add(NameTable* table, const char* text);
// Appends a copy of the text to the string constants; its index (-1 for null).
int32_t string_add(Book* book, const char* text);

// --- compile-time construction ------------------------------------------------------

// Position of a new global; -1 when one with the same name index (bits
// 0-30) exists.
int32_t global_add(Book* book, uint32_t name_word);
// Position of the global with exactly this name word, or -1.
int32_t global_find(Book* book, uint32_t name_word);

InitNode* init_node_new(uint32_t type);
// Puts the node at the head of the book's initialiser list with `global` as
// its target; every text node in it (type 7) is first entered in the string
// constants and becomes a string node.
void init_add(Book* book, int32_t global, InitNode* node);
// The newest initialiser of that global, or null.
InitNode* init_find(const Book* book, int32_t global);
// A new value built from the node (its own sticky section protects the
// cells while they are built). String constants become literal cells that
// refer to the book's text.
Value* value_from_node(Book* book, const InitNode* node);

// A new function record; null (and "GlobalManager: function already
// exist(%s)" at level 1) when the book has a function of that name.
FunctionRecord* function_add(Book* book, int32_t name, uint32_t code);
// Appends a parameter; its position, or -1 for a repeated name.
int32_t param_add(FunctionRecord* record, int32_t name);
int32_t param_position(const FunctionRecord* record, int32_t name);
// Appends a program argument (position -1) to the book's parameters; its
// place in the list, or -1 for a repeated name.
int32_t book_param_add(Book* book, int32_t name);
// Appends (name, slot) to the local-name table; its place in the table.
int32_t local_add(FunctionRecord* record, int32_t name, int32_t slot);
void locals_drop(FunctionRecord* record, int32_t n);
// Slot of the first local of that name, or -1.
int32_t local_slot(const FunctionRecord* record, int32_t name);
void set_error_label(FunctionRecord* record, uint32_t code);
void set_error_label(Book* book, uint32_t code);  // the main code's

// Adds the library to the book's table unless an entry of that name exists
// (the built-in entries have the empty name). Returns the entry's position,
// or -1 when the library cannot be found (nothing is added).
int32_t library_require(Book* book, const char* name);
// The first library of the book (in table order) with a primitive of that
// name whose kinds share a bit with `kinds`: 0 with its table position and
// function number, or -1.
int primitive_find(Book* book, const char* name, uint32_t kinds, int32_t* library, int32_t* function);
// Adds delta to every function's code offset and every non-zero error label.
void code_relocate(Book* book, int64_t delta);

// --- run-time resolution -------------------------------------------------------------

// The name's index in `to`, translated by text from `from`; -1 (logged at
// level 2) when `from` has no such index or `to` no such name.
int32_t translate_name(const Book* from, int32_t name, Book* to);

// The function of that name in the book or, failing that, up the whole chain
// of including books; null when none defines it.
FunctionRecord* function_lookup(BookRegistry* registry, Book* book, int32_t name);
// The global of that name: the book's own, else the including book's (one
// level only), else (with a registry) the system variable of that name.
GlobalEntry* global_entry_lookup(BookRegistry* registry, Book* book, int32_t name);
Value* global_lookup(BookRegistry* registry, Book* book, int32_t name);
// The slot of a local name of the running function `record` (PUSH_NAME), or
// -1. `nested` tells that the current frame is a nested run (return address
// 0) of a book with an including book: the name is then first translated into
// the including book's names.
int32_t local_lookup(Book* book, const FunctionRecord* record, int32_t name, bool nested);
// Finds the loaded book with that ID (*external, null when none: "specified
// external file not found(%d)" at level 2) and returns the name's index in
// it, or -1.
int32_t extern_symbol(BookRegistry* registry, Book* book, int32_t book_id, Book** external, int32_t name);

// The system variable of that name, or null.
GlobalEntry* sysvar_lookup(BookRegistry* registry, const char* text);
// Registers a system variable: a new one gets `value`; an existing one takes
// `value` only when its own is unset (null or nil). Returns the entry.
GlobalEntry* sysvar_register(BookRegistry* registry, const char* text, Value* value);

// Makes sure a global of that name exists and has a value: a new global gets
// a fresh nil, an existing one keeps its value. With bit 31 set the name
// becomes a system variable at once. Returns the global's position in the
// book, or -1 (no such name; for a system variable without a book entry, 0).
int32_t global_declare(BookRegistry* registry, Book* book, uint32_t name_word);
// The same by text (the text is added to the book's names first).
int32_t global_declare_text(BookRegistry* registry, Book* book, const char* text, bool system);

// Binds the book's libraries and initialises its globals, each once; 0 or -1.
int book_init_resources(BookRegistry* registry, VM* vm, Book* book);

}  // namespace ox
