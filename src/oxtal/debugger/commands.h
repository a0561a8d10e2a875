// commands.h - the debugger's command table and the helpers its commands
// share with the hook (inside the debugger module only).
#pragma once

#include <cstddef>

struct Stream;

namespace ox {

struct VM;
struct Book;

// A command handler gets the machine, the line of the stop and its
// arguments (a missing argument is null). 0 resumes execution; anything
// else shows the prompt again.
using CommandHandler = int (*)(VM* vm, int line, char** args);

struct DebugCommand {
    const char* name;
    const char* abbrev;     // null: none
    const char* arguments;  // shown by help
    int count;              // words taken; -1: the rest of the line is one argument
    const char* description;
    CommandHandler handler; // null: listed by help, does nothing
};

// The table in the order the prompt searches it.
const DebugCommand* debug_commands(size_t* count);

// The command named `word` (name or abbreviation, case matters), or null.
const DebugCommand* find_command(const char* word);

// Most words a command takes (the arguments array has room for them).
constexpr int kMaxCommandWords = 2;

// One help line for a command, without its line end, into out (size bytes).
void format_help_line(const DebugCommand& c, char* out, size_t size);

// Sets (on) or clears the breakpoint flag at a place "[file:]target",
// target a line number or a function name ("" = main). A place that
// resolves to nothing changes nothing; false then.
bool set_breakpoint(VM* vm, const char* place, bool on);

// Source listing of a book, lines first..last (1-based, inclusive, clamped
// to the file) with the marked line flagged; with first < 1 the whole file.
void list_source(Stream* out, const Book* book, long long first, long long last, long long marked);
// The whole source file between the bytes 0x10 and 0x05, lines unprefixed.
void send_source(Stream* out, const Book* book);

// `next` (on) remembers the current line and frame, so that returning into
// that line from a call made on it does not count as reaching a new line;
// any other resuming command (off) forgets it.
void debug_watch_next_line(VM* vm, bool on);

// The name a book is shown under ("(none)" without a book).
const char* shown_book_name(const Book* book);

// The machine is in a nested run (an included book, an evaluated
// expression) that a restart must not jump out of.
bool inside_nested_run(const VM* vm);

}  // namespace ox
