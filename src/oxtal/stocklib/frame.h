// frame.h - what every function of the default library shares: the private
// state hung on the context, the call record, argument fetching by type code,
// results, status codes and the status line.
//
// A function of the library is a Routine over a Call. The common wrapper
// (call_function, the handler of every function row) builds the Call, runs the
// routine, hands the status to the interpreter, stores the result, writes the
// status line to the log and frees the call's temporary texts:
//
//     void fn_length(Call& c) {
//         const char* s;
//         if (arg_text(c, 0, &s)) return result_int(c, 0, kStInvalidArgument);
//         result_int(c, static_cast<int>(std::strlen(s)));
//     }
//
// Out of memory anywhere in a routine is fatal: allocation failures surface
// as std::bad_alloc, which the wrapper turns into the library's fatal exit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "oxtal_prim.h"

namespace ox::stock {

// Type codes by which arguments are fetched and results given.
enum TypeCode : int { kTypeValue = 4, kTypeText = 8, kTypeDouble = 16, kTypeInt = 64 };

// Status codes that scripts read through ERROR.
enum StatusCode : int {
    kStOk = 0,
    kStInvalidArgument = 1,
    kStWriteError = 2,
    kStReadError = 3,
    kStOpenError = 4,
    kStInvalidFileNumber = 5,
    kStCommandError = 6,
    kStSeekError = 7,
    kStEnvError = 8,
    kStCookieNotFound = 11,
    kStDeleteError = 12,
    kStCopyError = 13,
    kStDivideByZero = 14,
    kStEndOfFile = 15,
    kStMoveError = 16,
};

// Internal codes, never shown to scripts.
constexpr int kArgMissing = 0x4000001;
constexpr int kOutOfMemory = 0x8000004;
constexpr int kStdinReadError = 0x4000009;

// Longest text a function builds from a width or a count the script gives;
// larger requests are rejected as invalid arguments instead of exhausting
// memory.
constexpr size_t kMaxBuiltText = size_t{1} << 30;

constexpr const char* kStatusComponent = "System Function";
constexpr const char* kFrameComponent = "DefaultFuncs";

// ---------------------------------------------------------------------------
// Private state of one context

// A growable list of owned texts (RLINE's lines).
struct StringList {
    int count = 0;
    int capacity = 0;
    char** strings = nullptr;
};

// Slots of the system variables.
enum Slot : int {
    kSlotRline = 1,
    kSlotHost = 3,
    kSlotPid = 4,
    kSlotOsUser = 5,
    kSlotCookie = 6,
    kSlotContentTypeInit = 7,
    kSlotHttpHeader = 10,
    kSlotCount = 11,
};

struct SlotTable {
    int count = kSlotCount;
    uintptr_t words[kSlotCount] = {};  // a text, an integer or a StringList*
};

struct NamedState {
    char* name;
    void* state;
    NamedState* next;
};

struct LibState {
    NamedState* states = nullptr;
    SlotTable* slots = nullptr;
};

// Named states: first match by exact name.
void state_add(LibState* lib, const char* name, void* state);
void* state_find(const LibState* lib, const char* name);
void state_remove(LibState* lib, const char* name);

// Slot accessors (the table exists after set-up).
const char* slot_text(const LibState* lib, Slot s);
void slot_set_text(LibState* lib, Slot s, const char* text);  // stores a copy
intptr_t slot_int(const LibState* lib, Slot s);
void slot_set_int(LibState* lib, Slot s, intptr_t n);
StringList* slot_list(const LibState* lib, Slot s);

inline LibState* lib_state(LibContext* c) { return static_cast<LibState*>(c->libData); }

// ---------------------------------------------------------------------------
// Calls

// Texts fetched during one call; released by the wrapper with free_text.
class TempTexts {
public:
    void add(char* text);
    void release(const ValueOps* ops);

private:
    char* first_[6] = {};
    int count_ = 0;
    std::vector<char*> more_;
};

struct Call {
    LibContext* lib;
    const char* name;
    int argc;
    LibState* state;
    TempTexts temps;
    int status = kStOk;
    Value* result = nullptr;
    char render[12] = {};  // the result as the status line shows it
    bool line_written = false;
    char empty[1] = {0};   // the text of nil and arrays

    const ValueOps* ops() const { return lib->valueOps; }
};

using Routine = void (*)(Call&);

// The datum of a function row.
struct FuncDef {
    Routine routine;
    const char* module;  // source module, passed to the fatal path
};

// The handler of every function row.
int call_function(LibContext* context, uint64_t kinds, int argc, const PrimEntry* row, Value** result);

// The routine of rows whose family is not built yet: status 1, integer 0.
void fn_pending(Call& c);

// Argument fetch: 0, or kArgMissing when index is not below the argument
// count. Texts stay valid (and writable) until the call ends.
int arg_value(Call& c, int i, Value** out);
int arg_text(Call& c, int i, char** out);
int arg_text(Call& c, int i, const char** out);
int arg_double(Call& c, int i, double* out);
int arg_int(Call& c, int i, int* out);
inline bool has_arg(const Call& c, int i) { return i >= 0 && i < c.argc; }

// The text of a value; registered with the call like an argument text.
const char* value_text(Call& c, Value* v);

// Array access.
int array_size(Call& c, Value* array);
int elem_text(Call& c, Value* array, int i, const char** out);

// Results. Each stores the status and the result value, and renders the
// result for the status line.
void result_int(Call& c, int n, int status = kStOk);
void result_double(Call& c, double d, int status = kStOk);
void result_text(Call& c, const char* text, int status = kStOk);
void result_text(Call& c, std::string_view text, int status = kStOk);  // copies to terminate
void result_value(Call& c, Value* v, int status = kStOk);
// The first n bytes of a text this call owns (an argument's copy): the text
// is cut in place, saving a copy.
void result_text_cut(Call& c, char* text, size_t n, int status = kStOk);
// A new nil value; out of memory is fatal.
Value* new_result_value(Call& c);
void result_none(Call& c, int status);

// A new array value of texts; pieces need not be terminated.
Value* make_text_array(Call& c, const std::vector<std::string_view>& items);

// Writes the status line of the call now (the wrapper writes it otherwise).
void write_status_line(Call& c);
// Writes the "ERROR code" form of the status line now: the call's status,
// then the error code the function reports (message log and query families).
void write_error_code_line(Call& c, int code);

// Fatal out of memory: log line, then exit with kOutOfMemory.
[[noreturn]] void fatal_out_of_memory(LibContext* context, const char* module, int line);

// Heap helpers of the library (malloc based; failures throw std::bad_alloc).
char* dup_text(const char* text);
char* dup_text(std::string_view text);
void free_owned(void* p);

}  // namespace ox::stock
