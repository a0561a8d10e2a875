// primmgr.h - the primitive manager: finds and loads primitive libraries,
// keeps the per-machine library contexts, resolves primitive names for the
// lexer and the global manager, and performs every primitive call.
//
// Libraries. Every program has CORE (built in) and the default library
// ("stocklib.olb", or the empty built-in "DEFAULT" when it cannot be loaded),
// chained CORE -> default through their `next` fields. Further libraries are
// loaded by file name on request and stay loaded for the life of the process.
//
// Search path. The launcher's library_search_path() (launcher/runtime.h):
// the OX_LIBRARY_PATH elements, ".", then the executable's directory.
//
// Contexts. A library is bound to a machine by creating its LibContext and
// sending it event 0; the context number is its position in vm->libraries.
#pragma once

#include <cstdint>

#include "oxtal_prim.h"

namespace ox {

struct VM;
struct Book;
struct LibraryEntry;

// Longest library path (directory, "/", file name) plus its terminator.
constexpr size_t kLibraryPathMax = 512;

// --- loading ---------------------------------------------------------------

// Gives the global manager its library hooks (find, look up, bind), so
// books can bind the libraries they require. load_default_library does it;
// a host that never loads the default library calls it itself.
void install_library_hooks();
// Searches the path for `file_name`, loads it and calls its InitSelf. Null
// when no directory holds a usable library; the reasons go to standard error,
// one line per directory tried.
PrimLibrary* load_library(const char* file_name);
// Loads "stocklib.olb" once (else uses the built-in "DEFAULT") and chains it
// behind CORE; also gives the global manager its library hooks. 0, or -1
// when the built-in fallback is used.
int load_default_library();
PrimLibrary* core_library();
PrimLibrary* default_library();
// The chained library of that name (exact comparison), else load_library(name).
PrimLibrary* find_library(const char* name);

// --- contexts --------------------------------------------------------------

// Binds lib to vm: an existing context's number, or a new context (event 0
// sent). Returns the event's status, or -1 for a null library or one without
// a notification handler; *context_number receives the number.
int bind_library(VM* vm, PrimLibrary* lib, int* context_number);
// Binds CORE (context 0) and the default library (context 1); -1 when
// either fails.
int create_standard_contexts(VM* vm);
// Sends event 3 resp. 4 to contexts 0 and 1.
void notify_request_start(VM* vm);
void notify_request_end(VM* vm);

// --- names -------------------------------------------------------------------

// Row number of the primitive `name` (caseless) in lib (null = CORE) when its
// kinds share a bit with mask - the named row, else its second form when
// that one matches; else -1 after logging "no such primitive".
int lookup_primitive(PrimLibrary* lib, const char* name, uint32_t mask);
// The same without the log line (for callers that ask library after library).
int find_primitive(PrimLibrary* lib, const char* name, uint32_t mask);
// Kinds of `name` united with those of its second-form row (0 when absent,
// silently); *row and *second receive the row numbers (-1 when none).
uint32_t lookup_primitive_forms(PrimLibrary* lib, const char* name, int* row, int* second);
// The name of row `row` (a second form's is the row above it), null when
// the row does not exist.
const char* primitive_name(PrimLibrary* lib, int row);

// --- calls -------------------------------------------------------------------

// Calls row `row` of context `context` with argc arguments in the current
// (primitive) frame; returns the handler's status, -1 for an invalid row.
int call_primitive(VM* vm, int context, int row, int argc, Value** result);
// Binds the book's library entry on first use, then call_primitive.
int call_book_primitive(VM* vm, Book* book, LibraryEntry* entry, int row, int argc, Value** result);

}  // namespace ox
