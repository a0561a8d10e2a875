// crashdump.h - the crash handler: on a fatal signal it writes the dump file
// "ryxdump.txt" (in the current directory) with the signal number and the
// machine's call trace, tells standard error where it is, and lets the
// signal take its default course.
#pragma once

struct Stream;

namespace ox {

struct VM;

constexpr const char* kCrashDumpName = "ryxdump.txt";

// Installs crash_handler for SIGABRT, SIGFPE, SIGILL, SIGSEGV and SIGBUS, on
// a stack of its own so that a stack overflow can still be reported.
void install_crash_handler();
void crash_handler(int signal);

// What writes the call trace into the dump; the debugger installs its own.
// The built-in writer lists the frames with their book, line, function and
// arguments.
using CrashTraceWriter = void (*)(VM* vm, Stream* out);
void set_crash_trace_writer(CrashTraceWriter writer);
void write_call_trace(VM* vm, Stream* out);

}  // namespace ox
