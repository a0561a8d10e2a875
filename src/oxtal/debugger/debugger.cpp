// debugger.cpp - switching the debugger on and off, the per-instruction
// hook, the command prompt, and the wiring into the start-up.
#include "debugger/debugger.h"

#include <cstdlib>
#include <cstring>

#include "books/book.h"
#include "books/line_table.h"
#include "books/opcodes.h"
#include "debugger/commands.h"
#include "debugger/link.h"
#include "launcher/crashdump.h"
#include "launcher/log.h"
#include "launcher/runtime.h"
#include "launcher/startup.h"
#include "launcher/stream.h"
#include "vm/vm.h"

namespace ox {

namespace {

// Longest command line the prompt reads, terminator excluded.
constexpr int kCommandLineMax = 255;

const uint8_t* code_end(const Book* book) { return book->code + (book->code_length > 0 ? book->code_length : 0); }

// The opcode at the current position, or -1 outside the code.
int current_op(const VM* vm) {
    const Book* book = vm->book;
    if (!book || !book->code || vm->pc < book->code || vm->pc >= code_end(book)) return -1;
    return *vm->pc;
}

bool is_call(int op) { return op == int(Op::CALL) || op == int(Op::CALL_EXTERN); }

// The line `next` was given on, in the frame it was given in. When a
// function called from that line returns, the rest of the line is not a
// new line to stop at. (One machine per process: the state is static.)
struct NextLine {
    Slot* frame = nullptr;
    int line = 0;
    const uint8_t* start = nullptr;
    const uint8_t* end = nullptr;
    bool returning = false;  // that call is returning now
};
NextLine g_next_line;

// The frame that a RETURN at this position leaves is one the pending `next`
// or `leave` watches when its caller's frame lies at or below the watched
// stack position: the frame `next` was given on (or one of its callers), a
// function called from that line, or the frame `leave` was given on.
bool leaving_watched_frame(const VM* vm) {
    Slot* fp = vm->fp;
    if (!fp || fp <= vm->base || !vm->watch_stack) return false;
    Slot* caller = frame_caller(fp);
    return caller && caller <= vm->watch_stack;
}

// Drops the rest of a command line that was longer than the prompt reads,
// so that its tail is never taken for commands of its own.
bool skip_rest_of_line(Stream* in, char* buffer, int size) {
    while (link_line_cut(in))
        if (!in->gets(in, buffer, size)) return false;
    return true;
}

// Splits `line` in place: the first word (runs of blanks separate words,
// tabs belong to words) and, for the command found, its arguments.
const DebugCommand* parse_command(char* line, char** args) {
    for (int i = 0; i < kMaxCommandWords; ++i) args[i] = nullptr;
    char* p = line;
    while (*p == ' ') ++p;
    if (!*p) return nullptr;
    char* word = p;
    while (*p && *p != ' ') ++p;
    char* rest = p;
    if (*p) *p = '\0', rest = p + 1;  // the one separator after the command word
    const DebugCommand* c = find_command(word);
    if (!c || !c->handler) return nullptr;
    if (c->count < 0) {
        args[0] = rest;
        return c;
    }
    p = rest;
    for (int i = 0; i < c->count && i < kMaxCommandWords; ++i) {
        while (*p == ' ') ++p;
        if (!*p) break;
        args[i] = p;
        while (*p && *p != ' ') ++p;
        if (*p) *p++ = '\0';
    }
    return c;
}

void show_prompt(VM* vm, int line) {
    Stream* out = vm->debug_out;
    const char* mode = (vm->debug_flags & DisplayMask) == DisplayAbbrev ? "ABBREV" : "FULL";
    stream_printf(out, "(%s) %s : Line %d %s", mode, shown_book_name(vm->book), line, "*> ");
    out->flush(out);
}

}  // namespace

void debug_set(VM* vm, bool on) {
    if (!vm) return;
    if (on) {
        vm->debug_flags |= DebugActive | DebugStep | DebugBreakpoints;
        vm->debug_flags &= ~uint32_t(DebugNext);
    } else {
        vm->debug_flags &= ~uint32_t(DebugActive | DebugStep | DebugNext | DebugBreakpoints);
    }
}

int debug_step(VM* vm, const char* error_message, bool stop_request) {
    Book* book = vm->book;
    if (!book || !book->code || !vm->pc) return vm->current_line;
    // Without the debugger (line tracing only) nothing may stop the program
    // or reach for the front-end: an error or BREAK just passes.
    bool active = (vm->debug_flags & DebugActive) != 0;
    bool forced = active && stop_request;
    int op = current_op(vm);

    if (g_next_line.returning) {
        // Back from the call made on the line `next` was given on: the rest
        // of that line runs on, the next line stops.
        vm->current_line = g_next_line.line;
        vm->line_start = g_next_line.start;
        vm->line_end = g_next_line.end;
        vm->debug_flags |= DebugStep;
        g_next_line = NextLine{};
    }
    if (active && (vm->debug_flags & DebugNext)) {
        if (is_call(op)) vm->debug_flags &= ~uint32_t(DebugStep);
        if (op == int(Op::RETURN) && leaving_watched_frame(vm)) {
            if (g_next_line.frame && frame_caller(vm->fp) == g_next_line.frame)
                g_next_line.returning = true;  // STEP once back on that line
            else
                vm->debug_flags |= DebugStep;
        }
    }
    if (!forced && vm->pc >= vm->line_start && vm->pc < vm->line_end) return vm->current_line;

    if (active && vm->debug_in) {
        unsigned char byte = 0;
        if (vm->debug_in->read(vm->debug_in, &byte, 1, 1) == 1) forced = true;
    }

    int64_t start = 0, end = 0;
    LineEntry* entry = line_table_find(book, vm->pc - book->code, &start, &end);
    if (entry && !forced && book->code + start == vm->line_start && book->code + end == vm->line_end)
        return vm->current_line;
    if (!entry || entry->line <= 0) {
        vm->line_start = vm->line_end = nullptr;
        return vm->current_line;
    }

    int line = entry->line;
    bool breakpoint = entry->breakpoint != 0;
    // The new line is the current one before the prompt, so the commands
    // (print, next, leave, trace) see where the program stands.
    vm->current_line = line;
    vm->line_start = book->code + start;
    vm->line_end = book->code + end;
    if (!active) return line;

    uint32_t flags = vm->debug_flags;
    const char* format = nullptr;
    if (flags & DebugStep) {
    } else if ((flags & DebugBreakpoints) && breakpoint) {
        format = "break at line : %d\n";
    } else if (!forced) {
        return line;
    }
    if (error_message)
        debug_prompt(vm, line, "%d : %s\n", line, error_message);
    else if (format)
        debug_prompt(vm, line, format, line);
    else
        debug_prompt(vm, line, nullptr);
    return line;
}

void debug_watch_next_line(VM* vm, bool on) {
    g_next_line = NextLine{};
    if (!on || !vm) return;
    g_next_line = NextLine{vm->fp, vm->current_line, vm->line_start, vm->line_end, false};
}

void debug_prompt(VM* vm, int line, const char* format, ...) {
    Stream* out = vm ? vm->debug_out : nullptr;
    Stream* in = vm ? vm->debug_in : nullptr;
    if (!out || !in) return;
    if (format) {
        va_list args;
        va_start(args, format);
        out->printf(out, format, args);
        va_end(args);
        out->flush(out);
    }
    if (line < 0) line = vm_source_line(vm);
    char buffer[kCommandLineMax + 1];
    char* args[kMaxCommandWords];
    for (;;) {
        show_prompt(vm, line);
        if (!in->gets(in, buffer, sizeof buffer)) {
            // The front-end went away: the program runs on undisturbed.
            vm->debug_flags &= ~uint32_t(DebugStep | DebugBreakpoints);
            return;
        }
        if (link_line_cut(in)) {
            if (!skip_rest_of_line(in, buffer, sizeof buffer)) {
                vm->debug_flags &= ~uint32_t(DebugStep | DebugBreakpoints);
                return;
            }
            continue;
        }
        const DebugCommand* c = parse_command(buffer, args);
        if (c && c->handler(vm, line, args) == 0) return;
    }
}

void debug_end_wait(VM* vm) {
    Stream* out = vm ? vm->debug_out : nullptr;
    Stream* in = vm ? vm->debug_in : nullptr;
    if (!out || !in) return;
    out->puts(out, "End of execution, press ENTER to exit program.\n");
    out->flush(out);
    char buffer[kCommandLineMax + 1];
    if (in->gets(in, buffer, sizeof buffer)) skip_rest_of_line(in, buffer, sizeof buffer);
}

namespace {

int (*g_create_machine)(RuntimeContext*, int) = nullptr;

// Every machine the start-up creates talks to the front-end over the link.
int create_debuggable_machine(RuntimeContext* c, int stack_slots) {
    int r = g_create_machine ? g_create_machine(c, stack_slots) : -1;
    if (r != 0 || !c || !c->vm) return r;
    VM* vm = c->vm;
    vm->debug_hook = debug_step;
    vm->debug_end = debug_end_wait;
    vm->debug_in = vm->debug_out = debugger_link();
    return 0;
}

// -d / OX_DEBUG: connect to the debugger host now and stop at the first line.
int open_debugger(RuntimeContext* c) {
    Stream* link = debugger_link();
    int r = link->open(link, c->debugger_host, nullptr);
    if (c->vm) debug_set(c->vm, true);
    return r;
}

// Once the configuration is in place: the link takes the configured host
// for the connections it opens lazily (the log's "STDDEB" target without
// -d), unless -d already connected it.
void learn_debugger_host(RuntimeContext* c) {
    Stream* link = debugger_link();
    if (link->handle || link->host || !c->debugger_host || !*c->debugger_host) return;
    const char* colon = std::strchr(c->debugger_host, ':');
    size_t length = colon ? size_t(colon - c->debugger_host) : std::strlen(c->debugger_host);
    if (length == 0) return;
    link->host = strndup(c->debugger_host, length);
    if (colon) link->port = int32_t(std::strtol(colon + 1, nullptr, 10));
}

}  // namespace

// The call trace of a crash dump: memory may be damaged, so arrays are shown
// abbreviated rather than walked.
static void crash_stack_trace(VM* vm, Stream* out) {
    vm->debug_flags = (vm->debug_flags & ~uint32_t(DisplayMask)) | DisplayAbbrev;
    stack_trace(vm, out);
}

void install_debugger() {
    set_debugger_stream(debugger_link());
    set_crash_trace_writer(crash_stack_trace);
    if (run_driver.create_machine != create_debuggable_machine) {
        g_create_machine = run_driver.create_machine;
        run_driver.create_machine = create_debuggable_machine;
    }
    run_driver.open_debugger = open_debugger;
    run_driver.keep_recovery_point = learn_debugger_host;
}

}  // namespace ox
