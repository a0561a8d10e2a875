// commands.cpp - the debugger's commands.
#include "debugger/commands.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "books/book.h"
#include "books/bytes.h"
#include "books/filemgr.h"
#include "books/line_table.h"
#include "books/opcodes.h"
#include "debugger/debugger.h"
#include "launcher/runtime.h"
#include "launcher/stream.h"
#include "objmem/gc.h"
#include "objmem/value.h"
#include "vm/eval.h"
#include "vm/globals.h"
#include "vm/vm.h"

namespace ox {

namespace {

constexpr int kWindowHalf = 10;  // print shows the centre line +/- this many lines

void set_flags(VM* vm, uint32_t on, uint32_t off) { vm->debug_flags = (vm->debug_flags | on) & ~off; }

// --- breakpoints ---------------------------------------------------------------

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// The book a breakpoint's place names: the current one without a
// file, else the loaded book of that name, else the book the file manager
// loads for it.
Book* breakpoint_book(VM* vm, const char* file, size_t length) {
    if (length == 0) return vm->book;
    char name[1024];
    if (length >= sizeof name || !vm->registry) return nullptr;
    std::memcpy(name, file, length);
    name[length] = '\0';
    Book* book = book_find_loaded(vm->registry, name);
    return book ? book : book_request(vm->registry, name);
}

// The mark of the function's first line: the one whose range holds the
// function's entry. -1 when the book has no such function.
int32_t function_mark(Book* book, const char* target) {
    int64_t position = -1;
    if (strcasecmp(target, "main") == 0) {
        // The main code starts at 0 with a chain of jumps over the bodies of
        // the functions defined before its first statement (one per
        // function): its first line is where the chain ends.
        position = 0;
        for (int hops = 0; hops < book->functions.count + 1; ++hops) {
            if (!book->code || position + 5 > book->code_length || book->code[position] != uint8_t(Op::JUMP))
                break;
            int64_t target_at = position + int64_t(get_i32(book->code + position + 1));
            if (target_at <= position || target_at >= book->code_length) break;
            position = target_at;
        }
    } else {
        for (int32_t i = 0; i < book->functions.count; ++i) {
            const FunctionRecord* f = book->functions.items[i];
            const char* name = f ? name_text(&book->names, f->name) : nullptr;
            if (name && strcasecmp(name, target) == 0) {
                position = f->code;
                break;
            }
        }
    }
    if (position < 0) return -1;
    LineEntry* e = line_table_find(book, position, nullptr, nullptr);
    return e && e != book->lines.entries ? int32_t(e - book->lines.entries) : -1;
}

// --- handlers ------------------------------------------------------------------

// Clamps a number read from a command to a range far beyond any source.
long long clamp_line(long long n) {
    constexpr long long kFar = 1000000000LL;
    return n > kFar ? kFar : (n < -kFar ? -kFar : n);
}

int cmd_print(VM* vm, int line, char** args) {
    long long marked = line;
    long long centre = line;
    const char* a = args[0];
    if (a && (*a == '+' || *a == '-')) {
        long long n = clamp_line(std::strtoll(a + 1, nullptr, 10));
        centre = *a == '+' ? line + n : line - n;
    } else if (a) {
        // A number without sign centres the window on that line and marks it.
        centre = marked = clamp_line(std::strtoll(a, nullptr, 10));
    }
    long long first = centre - kWindowHalf;
    if (first < 0)
        list_source(vm->debug_out, vm->book, 0, 0, marked);  // near the top: the whole source
    else  // a window from line 0 starts at line 1
        list_source(vm->debug_out, vm->book, first < 1 ? 1 : first, centre + kWindowHalf, marked);
    return 1;
}

int cmd_printall(VM* vm, int, char**) {
    send_source(vm->debug_out, vm->book);
    return 1;
}

int cmd_enable(VM* vm, int, char**) {
    set_flags(vm, DebugBreakpoints, 0);
    return 1;
}

int cmd_disable(VM* vm, int, char**) {
    set_flags(vm, 0, DebugBreakpoints);
    return 1;
}

int cmd_break(VM* vm, int, char** args) {
    set_breakpoint(vm, args[0], true);
    return 1;
}

int cmd_breakdel(VM* vm, int, char** args) {
    set_breakpoint(vm, args[0], false);
    return 1;
}

int cmd_list(VM* vm, int, char**) {
    Stream* out = vm->debug_out;
    out->puts(out, "break points :\n");
    for (Book* b = vm->registry ? vm->registry->first : nullptr; b; b = b->next) {
        for (int32_t i = 1; b->lines.entries && i <= b->lines.count; ++i)
            if (b->lines.entries[i].breakpoint)
                stream_printf(out, "\t%s:line %d\n", shown_book_name(b), b->lines.entries[i].line);
    }
    out->flush(out);
    return 1;
}

int cmd_step(VM* vm, int, char**) {
    debug_watch_next_line(vm, false);
    set_flags(vm, DebugStep, DebugNext);
    return 0;
}

int cmd_next(VM* vm, int, char**) {
    set_flags(vm, DebugStep | DebugNext, 0);
    vm->watch_stack = vm->top;
    debug_watch_next_line(vm, true);
    const Book* book = vm->book;
    if (book && book->code && vm->pc >= book->code && vm->pc < book->code + book->code_length &&
        (*vm->pc == uint8_t(Op::CALL) || *vm->pc == uint8_t(Op::CALL_EXTERN)))
        set_flags(vm, 0, DebugStep);
    return 0;
}

int cmd_cont(VM* vm, int, char**) {
    debug_watch_next_line(vm, false);
    set_flags(vm, 0, DebugStep | DebugNext);
    return 0;
}

int cmd_leave(VM* vm, int, char**) {
    debug_watch_next_line(vm, false);
    set_flags(vm, DebugNext, DebugStep);
    Slot* fp = vm->fp;
    vm->watch_stack = fp && fp > vm->base ? fp - 3 - frame_argc(fp) : vm->base;
    return 0;
}

int cmd_memory(VM* vm, int, char**) {
    memory_statistics(vm->debug_out);
    return 1;
}

int cmd_trace(VM* vm, int, char**) {
    stack_trace(vm, vm->debug_out);
    vm->debug_out->flush(vm->debug_out);
    return 1;
}

int cmd_quit(VM* vm, int, char**) {
    if (vm->std_out) vm->std_out->flush(vm->std_out);
    vm->debug_out->flush(vm->debug_out);
    std::exit(0);
}

int cmd_view(VM* vm, int, char**) {
    vm->debug_out->puts(vm->debug_out, "This command is temporary unavailable, \nUse 'E' command instead.\n");
    return 1;
}

int cmd_info(VM* vm, int, char**) {
    Stream* out = vm->debug_out;
    int books = 0;
    for (Book* b = vm->registry ? vm->registry->first : nullptr; b; b = b->next) ++books;
    double used = vm->end > vm->base ? 100.0 * double(vm->top - vm->base) / double(vm->end - vm->base) : 0.0;
    stream_printf(out, "VM version : %d.%d\n", 0, 53);
    stream_printf(out, "Number of program file loaded : %d\n", books);
    stream_printf(out, "Stack usage : %3.2f %% \n", used);
    stream_printf(out, "Current running program : %s\n", shown_book_name(vm->book));
    out->flush(out);
    return 1;
}

int cmd_eval(VM* vm, int, char** args) {
    if (!args[0] || !*args[0]) return 1;
    Stream* out = vm->debug_out;
    set_flags(vm, 0, DebugActive);
    // Evaluation expects to be called from inside a sticky section, as a
    // primitive is: it lowers the level for the run, and the copy of the
    // result it makes afterwards stays protected until it is shown.
    sticky_enter();
    Value* result = nullptr;
    evaluate(vm, args[0], &result, false);
    value_display(vm, out, result, 0);
    sticky_leave();
    out->puts(out, "\n");
    out->flush(out);
    set_flags(vm, DebugActive, 0);
    return 1;
}

// Starts the current program afresh from the run's recovery point. Nothing
// with a destructor lives in the native frames between that point and here
// (the launcher's run step, the run driver, the program start, the
// instruction loop, the hook and the prompt hold plain data only); a nested
// run inside a primitive does hold such frames, so a restart is refused there.
int cmd_run(VM* vm, int, char** args) {
    Stream* out = vm->debug_out;
    RuntimeContext* c = vm->context;
    if (!c || !c->recovery_set || !c->request || inside_nested_run(vm)) {
        out->puts(out, "cannot restart from here\n");
        out->flush(out);
        return 1;
    }
    const char* file = args[0];
    if (file && *file) {
        Book* book = book_find_loaded(vm->registry, file);
        if (!book) book = book_request(vm->registry, file);
        if (!book) {
            out->puts(out, "file load error\n");
        } else {
            replace_text(&c->request->program_file, file);
            c->request->book = book;
        }
    }
    // The restarted program stops at its first line, as a fresh debugged run.
    debug_set(vm, true);
    debug_watch_next_line(vm, false);
    vm->debug_end = debug_end_wait;  // held back while an entry function runs
    reset_line_state(vm);
    vm->error_pending = false;
    vm->stop_request = false;
    out->flush(out);
    if (vm->std_out) vm->std_out->flush(vm->std_out);
    std::longjmp(c->recovery, 1);
}

int cmd_set(VM* vm, int, char** args) {
    const char* a = args[0];
    if (a && *a == 'a') vm->debug_flags = (vm->debug_flags & ~uint32_t(DisplayMask)) | DisplayAbbrev;
    if (a && *a == 'f') vm->debug_flags = (vm->debug_flags & ~uint32_t(DisplayMask)) | DisplayFull;
    return 1;
}

int cmd_help(VM* vm, int, char**) {
    Stream* out = vm->debug_out;
    size_t count = 0;
    const DebugCommand* table = debug_commands(&count);
    out->puts(out, "Commands:\n");
    char text[160];
    for (size_t i = 0; i < count; ++i) {
        format_help_line(table[i], text, sizeof text);
        out->puts(out, text);
        out->puts(out, "\n");
    }
    out->flush(out);
    return 1;
}

const DebugCommand kCommands[] = {
    {"print", "p", "[[+/-]NUM]", 2, "print source code(+/- 10 lines)", cmd_print},
    {"printall", "P", "", 0, "print all source list", cmd_printall},
    {"enable", "e", "", 0, "enable all breakpoints", cmd_enable},
    {"disable", "d", "", 0, "disable all breakpoints", cmd_disable},
    {"break", "bs", "BREAK_SPEC", 1, "set break point", cmd_break},
    {"breakdel", "bd", "BREAK_SPEC", 1, "delete break point", cmd_breakdel},
    {"list", "l", "", 0, "print list of breakpoints", cmd_list},
    {"step", "s", "", 1, "step execute", cmd_step},
    {"next", "S", "", 0, "execute until reach to next line", cmd_next},
    {"cont", "g", "", 0, "continue execution", cmd_cont},
    {"leave", "L", "", 0, "continue execution until leaving current function", cmd_leave},
    {"memory", "m", "", 0, "show object memory statistics", cmd_memory},
    {"trace", "t", "", 0, "show stack trace", cmd_trace},
    {"quit", "q", "", 0, "quit execution", cmd_quit},
    {"view", "v", "VAR_NAME", 1, "show variable content", cmd_view},
    {"info", "i", "", 0, "show VM infor", cmd_info},
    {"eval", "E", "EXPRESSION", -1, "evaluate EXPRESSOIN", cmd_eval},
    {"run", "R", "[FILE_NAME]", 1, "run program with FILE_NAME if specified", cmd_run},
    {"write", "W", "FILE_NAME PROGRAM_CONTENT", 2, "write program source", nullptr},
    {"set", nullptr, "a/f", 1, "set debugger (output) mode, a-abbrev, f-full", cmd_set},
    {"frame", "f", "INDEX", 1, "set current stack frame position to INDEX.", nullptr},
    {"help", "?", "", 0, "show help message", cmd_help},
};

}  // namespace

const DebugCommand* debug_commands(size_t* count) {
    if (count) *count = sizeof kCommands / sizeof kCommands[0];
    return kCommands;
}

const DebugCommand* find_command(const char* word) {
    if (!word) return nullptr;
    for (const DebugCommand& c : kCommands)
        if (std::strcmp(c.name, word) == 0 || (c.abbrev && std::strcmp(c.abbrev, word) == 0)) return &c;
    return nullptr;
}

void format_help_line(const DebugCommand& c, char* out, size_t size) {
    if (!out || size == 0) return;
    const char* marker = c.handler ? "  " : "NA";
    int n = c.abbrev ? std::snprintf(out, size, "%2s %s(%s) %s", marker, c.name, c.abbrev, c.arguments)
                     : std::snprintf(out, size, "%2s %s %s", marker, c.name, c.arguments);
    if (n < 0 || size_t(n) >= size) return;
    size_t len = size_t(n);
    size_t width = len < 24 ? 26 : len + 1;
    while (len < width && len + 1 < size) out[len++] = ' ';
    std::snprintf(out + len, size - len, ":%s", c.description);
}

bool set_breakpoint(VM* vm, const char* place, bool on) {
    const char* p = place ? place : "";
    while (is_blank(*p)) ++p;
    const char* colon = std::strrchr(p, ':');  // a target never holds one; a path may
    const char* target = p;
    Book* book = vm->book;
    if (colon) {
        book = breakpoint_book(vm, p, size_t(colon - p));
        target = colon + 1;
        while (is_blank(*target)) ++target;
    }
    if (!book || !book->lines.entries) return false;
    int32_t mark;
    if (!*target)
        mark = function_mark(book, "main");
    else if (*target >= 'A' && *target <= 'z')
        mark = function_mark(book, target);
    else
        mark = line_table_breakpoint_index(book, int32_t(clamp_line(std::strtoll(target, nullptr, 10))));
    if (mark < 1 || mark > book->lines.count) return false;
    book->lines.entries[mark].breakpoint = on ? 1 : 0;
    return true;
}

const char* shown_book_name(const Book* book) {
    if (!book) return "(none)";
    if (book->name) return book->name;
    const char* path = book->image_path;
    if (!path) return "(none)";
    const char* slash = std::strrchr(path, '/');
    const char* back = std::strrchr(path, '\\');
    const char* cut = slash > back ? slash : back;
    return cut ? cut + 1 : path;
}

bool inside_nested_run(const VM* vm) {
    if (vm->book && vm->book->including) return true;
    for (Slot* f = vm->fp; f && f > vm->base; f = frame_caller(f))
        if (!frame_record(f)) return true;  // a primitive's frame below: its nested run
    return false;
}

}  // namespace ox
