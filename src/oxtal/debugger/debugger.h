// debugger.h - the line-oriented source debugger.
//
// The debugger has no console of its own: it talks to a separate front-end
// program over the debugger link (link.h), so the program being debugged
// keeps its own standard input and output. The interpreter loop calls
// debug_step before each instruction while the debugger is active (or lines
// are traced); the hook decides whether to stop at the current source line
// and then runs the command prompt until a command resumes execution.
//
// The debugger's state is the VM's debug fields (vm.h): the flag bits, the
// line range last entered, the watched stack position, and the two streams.
// Breakpoints are the `breakpoint` flags of the books' line tables.
#pragma once

#include <cstdarg>

struct Stream;
struct Value;

namespace ox {

struct VM;
struct RuntimeContext;

// Bits 4..7 of VM::debug_flags: the display mode of values.
enum DebugDisplay : unsigned {
    DisplayMask = 0xF0u,
    DisplayFull = 0x00u,
    DisplayAbbrev = 0x10u,
};

// On: ACTIVE, STEP and BREAKPOINTS set, NEXT cleared (the program stops at
// its next line). Off: bits 0..3 cleared. The display mode is kept.
void debug_set(VM* vm, bool on);

// The per-instruction hook (VM::debug_hook): returns the current line.
int debug_step(VM* vm, const char* error_message, bool stop_request);

// Shows the optional message and then the prompt, and runs commands until
// one resumes execution. A negative line means: the line of vm->pc.
void debug_prompt(VM* vm, int line, const char* format, ...) __attribute__((format(printf, 3, 4)));

// Writes a value in the debugger's notation (FULL or ABBREV by the machine's
// display mode). Nesting deeper than a fixed limit is shown as "...".
void value_display(VM* vm, Stream* out, const Value* value, int depth);

// Writes the call trace: the innermost function's local slots, then one line
// per frame with its book, line, function and arguments.
void stack_trace(VM* vm, Stream* out);

// The end of a debugged run: tells the front-end and waits for a line.
void debug_end_wait(VM* vm);

// Wires the debugger into the start-up: the link becomes the log's "STDDEB"
// target and the crash dump's trace writer is the stack trace; every machine
// the start-up creates gets the hook and the link as its debugger streams,
// and -d / OX_DEBUG open the link and switch debugging on. Call before
// launch().
void install_debugger();

}  // namespace ox
