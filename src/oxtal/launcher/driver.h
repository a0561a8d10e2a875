// driver.h - the run driver: loads the program's book the way the switches
// ask for and runs one request around it (the entry functions
// OnServiceStart, OnRequestStart and OnRequestEnd, the argument strings, the
// requested function or the main code, the end-of-request collection).
// Its log lines carry the component "VMWRAP".
#pragma once

namespace ox {

struct Book;
struct RuntimeContext;
struct ProgramRequest;

// Loads the program's book (a book already loaded for the name is reused),
// pins it when asked, and unless compile_only initialises it and calls
// OnServiceStart. Null when the book cannot be loaded or initialised.
Book* load_program(RuntimeContext* context, const char* name, bool pin, bool compile_only);

// Runs the request; the result of the requested function (or main code) is
// the process exit code; -1 without a request, context or book.
int run_request(RuntimeContext* context, ProgramRequest* request);

// Start-up steps the driver supplies: object memory with the collector's
// roots (every context's machine stack, system variables and book globals),
// and the machine with its book registry, libraries and file manager.
int prepare_memory(int cells_per_block);
int create_machine(RuntimeContext* context, int stack_slots);

// Fills the start-up hooks with the driver's steps.
void install_run_driver();
// Gives the file manager and expression evaluation the compiler.
void install_compilers();

}  // namespace ox
