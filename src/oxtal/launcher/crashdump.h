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

// What writes the call trace into the dump: the debugger's stack trace,
// installed with the debugger. Without one the dump holds only its first line.
using CrashTraceWriter = void (*)(VM* vm, Stream* out);
void set_crash_trace_writer(CrashTraceWriter writer);

}  // namespace ox
