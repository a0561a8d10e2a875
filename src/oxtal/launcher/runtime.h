// runtime.h - the runtime context (the process's configuration and state) and
// the program request (what one run executes).
//
// There is one runtime context per process in practice, but contexts are
// kept in a list (the collector walks it) and one of them is *current*: the
// log and every error path reach the trace level and the log through it.
// Every text field is an owned heap copy (ox::xstrdup), replaced with
// ox::replace_text and never shared.
#pragma once

#include <csetjmp>
#include <cstdint>
#include <string>
#include <vector>

#include "oxtal_prim.h"

namespace ox {

struct VM;
struct BookRegistry;
struct Book;
struct ProgramRequest;

// RuntimeContext::flags
enum : uint32_t {
    kFlagDebug = 1u << 0,      // run under the debugger (-d, OX_DEBUG)
    kFlagDebugStop = 1u << 1,  // stop in the debugger before the program starts
    kFlagImageOnly = 1u << 3,  // -l: run the existing compiled book only
    kFlagCompile = 1u << 4,    // -c: compile compulsorily
    kFlagProfile = 1u << 5,    // -P: profile the run
};

struct RuntimeContext {
    RuntimeContext* next = nullptr;     // process-wide list of contexts
    char* search_path = nullptr;        // program file search path, null = none
    char* log_file_name = nullptr;      // "ryxlog.txt" (set by runtime_context_new)
    char* language = nullptr;           // "" = default message files
    int32_t trace_level = 1;
    int32_t log_size = 0;               // bytes, 0 = unlimited
    uint32_t flags = 0;
    Stream* std_in = nullptr;
    Stream* std_out = nullptr;
    char* debugger_host = nullptr;      // "localhost"; "host[:port]"
    int32_t debugger_port = -1;         // recorded from a CGI request only
    VM* vm = nullptr;
    BookRegistry* books = nullptr;
    ProgramRequest* request = nullptr;
    std::jmp_buf recovery{};            // where the debugger restarts a run
    bool recovery_set = false;
    ParamRecord* query_params = nullptr;  // decoded CGI request
    ParamRecord* cookies = nullptr;
    // Roots of the file manager and the message files, stored at start-up
    // for the modules that use them (null = none).
    char* binary_root = nullptr;
    char* message_root = nullptr;
};

struct ProgramRequest {
    Book* book = nullptr;               // none until loaded
    char* program_file = nullptr;
    char* function_name = nullptr;      // null = the main code
    int32_t arg_count = 0;
    int32_t arg_capacity = 0;           // grows by kRequestArgStep
    char** args = nullptr;
    // Environment assignments "NAME=value" the program made for itself
    // (kept by the core primitives); null-terminated when not empty.
    int32_t env_count = 0;
    int32_t env_capacity = 0;
    char** env = nullptr;
};

constexpr int32_t kRequestArgStep = 256;

// Replaces an owned text field with a copy of text (null clears it).
void replace_text(char** field, const char* text);

// Creates a context with its defaults, links it into the process list and
// makes it current. Contexts live until the process ends.
RuntimeContext* runtime_context_new();
RuntimeContext* current_context();
void set_current_context(RuntimeContext* context);
RuntimeContext* context_list();

ProgramRequest* request_new(const char* program_file);
void request_free(ProgramRequest* request);
void request_set_function(ProgramRequest* request, const char* name);
void request_add_arg(ProgramRequest* request, const char* text);
void request_clear_args(ProgramRequest* request);
// Sets "NAME=value" in the request's own environment table, replacing an
// entry of the same name (compared without regard to case).
void request_env_put(ProgramRequest* request, const char* assignment);

// The process's library search path, in search order: the directories of
// the library path setting, then ".", then the interpreter's own directory.
std::vector<std::string>& library_search_path();
// Splits list at ';' and inserts its elements at position (0 = front) in
// order, skipping empty ones; an element of 512 bytes or more is skipped
// with "LibraryPath is too long(...)" on standard error.
void library_path_insert(const char* list, size_t position);
constexpr size_t kLibraryDirMax = 512;

// The program's own path (first command-line word), as remembered at start-up.
const char* program_path();
void set_program_path(const char* path);

}  // namespace ox
