// log.h - the process's diagnostic log.
//
// One log per process. Every line carries the current book, the source line
// of the running code, the time, the writing component and the process id.
// Callers test the trace level before formatting anything, so a disabled
// message costs one comparison:
//
//     if (ox::trace_level() >= 2) ox::log_write("VM", "floating zero divide occured");
//
// Levels: 1 errors, 2 warnings, 3 consistency reports, 4 notices, 6 trace.
#pragma once

#include <cstdarg>
#include <cstdint>

struct Stream;

namespace ox {

struct RuntimeContext;

namespace detail {
// Points at the current runtime context's trace level (at a level of 1
// before any context exists), so the test is one load and one compare.
extern int32_t* trace_level_slot;
}  // namespace detail

// Trace level of the current runtime context (1 before any is configured).
inline int trace_level() { return *detail::trace_level_slot; }
void set_trace_level(int level);

// Where the header's book name and line come from: the virtual machine
// registers a function that reports its current book and source line. Without
// one, lines show "none" and -1.
using LogPositionFn = void (*)(const char** book, int* line);
void log_set_position_source(LogPositionFn fn);

// The debugger link stream that "STDDEB" selects (null until the debugger
// link exists; the log is then off for that destination).
void set_debugger_stream(Stream* s);
Stream* debugger_stream();

// Chooses the destination ("STDERR", "STDDEB" or a file name; null keeps the
// stored name) and records level (>= 0 replaces) and size (>= 1 replaces).
int log_configure(RuntimeContext* context, const char* name, int level, int size);

// The current log stream, or null when logging is off. log_set_stream
// installs a stream the caller keeps owning; a stream log_configure opened
// itself is released when it is replaced.
Stream* log_stream();
void log_set_stream(Stream* s);

// Sends the log to s for a while (a compile listing); the caller keeps owning
// s. log_restore puts back exactly what log_divert replaced, ownership
// included, so a diversion never leaks or releases the configured stream.
struct LogDiversion {
    Stream* stream;
    bool owned;
    bool to_debugger;
};
LogDiversion log_divert(Stream* s);
void log_restore(const LogDiversion& previous);

// "%s (%4d) <%s> %s[%d]: %s\n"; without a format, the bare header line.
int log_write(const char* source, const char* format, ...) __attribute__((format(printf, 2, 3)));
// The library form "%s (%4d) <%s>%s[%d]: %s\n" with a prepared argument list.
int log_write_va(const char* source, const char* format, va_list args);
// A raw line: the formatted text and "\n", no header.
int log_line(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace ox
