// startup.h - the interpreter's start-up: configuration, runtime context,
// program request, and the hand-over to the run driver.
//
// The object memory, the virtual machine, the primitive manager, the
// debugger link, the CGI decoder and the run driver plug in through
// `run_driver`: main() fills in the slots of the modules it is linked with
// before calling launch(). A slot left null is skipped; without a program
// loader every program ends with "Load failed".
#pragma once

#include "launcher/runtime.h"

namespace ox {

struct StartupHooks {
    // Prepares object memory with this many cells per block and registers
    // the collector's root walker; 0 or -1.
    int (*prepare_memory)(int cells_per_block) = nullptr;
    // Loads the default library through the library search path.
    int (*load_default_library)() = nullptr;
    // Creates the context's virtual machine (with this many stack slots),
    // its book registry and its library contexts; 0, or -1 to end with -1.
    int (*create_machine)(RuntimeContext* context, int stack_slots) = nullptr;
    // Opens the debugger link to context->debugger_host (debugging only).
    int (*open_debugger)(RuntimeContext* context) = nullptr;
    // Decodes the CGI request into the program request and the context.
    int (*decode_cgi_request)(RuntimeContext* context, ProgramRequest* request) = nullptr;
    // Called once, right after the recovery point is first set.
    void (*keep_recovery_point)(RuntimeContext* context) = nullptr;
    // Loads (or with compile_only just compiles) the program's book.
    Book* (*load_program)(RuntimeContext* context, const char* name, bool pin, bool compile_only) = nullptr;
    // Runs the request; the result is the exit code.
    int (*run_request)(RuntimeContext* context, ProgramRequest* request) = nullptr;
};

extern StartupHooks run_driver;

// The whole start-up; returns the process exit code.
int launch(int argc, char** argv);

struct ParsedOptions;
struct Configuration;
// The configuration of this process: the switches, the process environment
// and the settings of this process's home.
Configuration process_configuration(const ParsedOptions& options);

// Puts every value of the registry environment key into the process
// environment, replacing variables of the same name.
void import_registry_environment();
constexpr const char* kRegistryEnvironmentKey = "SOFTWARE\\OXTAL\\oxtal\\envs";

// The usage text on standard error, with program for the program's path.
void write_usage(const char* program);

}  // namespace ox
