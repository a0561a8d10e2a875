// progstart.h - starting a program: a book's main code or one of its
// functions, as the outermost frame of a run.
#pragma once

namespace ox {

struct VM;
struct Book;

// Runs `book` from its main code (function null or "main") or from the named
// function. The argc arguments must already be on the stack; for the main
// code the first ones are also assigned to the book's parameter variables.
// Returns the run's result; -1 when the function does not exist.
//
// Profiling: when the machine already has a profiler (a whole request is
// being profiled) the run is charged to it; otherwise, with the machine's
// profiling switch set, this run gets its own profiler and report.
int program_start(VM* vm, Book* book, const char* function, int argc);

// Name of the report file of a profiled run.
constexpr const char* kProfileReportName = "profile.txt";

}  // namespace ox
