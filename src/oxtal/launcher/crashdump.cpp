// crashdump.cpp - the crash handler and the call trace it writes.
//
// The handler runs after memory may already be damaged, so it keeps to
// fixed buffers and plain descriptors: the dump path is built in a static
// buffer, the file is written through a descriptor stream and the notice
// goes to standard error with write(2).
#include "launcher/crashdump.h"

#include <signal.h>
#include <unistd.h>

#include <climits>
#include <cstring>

#include "books/book.h"
#include "books/filemgr.h"
#include "books/line_table.h"
#include "launcher/runtime.h"
#include "launcher/stream.h"
#include "objmem/value.h"
#include "vm/vm.h"

namespace ox {

namespace {

constexpr int kFatalSignals[] = {SIGABRT, SIGFPE, SIGILL, SIGSEGV, SIGBUS};

CrashTraceWriter g_trace_writer = write_call_trace;
bool g_installed = false;

void write_all(int fd, const char* text) {
    size_t n = std::strlen(text);
    while (n > 0) {
        ssize_t w = ::write(fd, text, n);
        if (w <= 0) return;
        text += w;
        n -= size_t(w);
    }
}

// The source line of a code position of a book, -1 when unknown.
int line_at(const Book* book, const uint8_t* position) {
    if (!book || !book->code || !position) return -1;
    int64_t offset = position - book->code;
    if (offset < 0 || offset > book->code_length) return -1;
    LineEntry* e = line_table_find(const_cast<Book*>(book), offset, nullptr, nullptr);
    return e ? e->line : -1;
}

// A value as the debugger shows it: "NULL" for a missing one, the string
// form of a scalar, arrays abbreviated (a crashing process walks no
// containers).
void write_value(Stream* out, Value* v) {
    if (!v) {
        out->puts(out, "NULL");
        return;
    }
    if (is_array(v)) {
        out->puts(out, "{_A_}");
        return;
    }
    char buf[256];
    int len = int(sizeof buf) - 1;
    value_text(v, buf, &len);
    out->puts(out, buf);
}

// The name of a local slot of the frame, "***" when no local has it.
const char* slot_name(const FunctionRecord* record, int slot) {
    const Book* book = record ? record->owner : nullptr;
    for (int32_t i = record ? record->locals.count - 1 : -1; i >= 0; --i) {
        if (record->locals.items[i].value != slot) continue;
        const char* name = book ? name_text(&book->names, record->locals.items[i].name) : nullptr;
        return name ? name : "***";
    }
    return "***";
}

void write_arguments(Stream* out, const Slot* frame) {
    int argc = frame_argc(frame);
    for (int i = 0; i < argc; ++i) {
        if (i) out->puts(out, ", ");
        write_value(out, frame_argument(frame, i));
    }
    out->puts(out, ")\n");
}

}  // namespace

void write_call_trace(VM* vm, Stream* out) {
    if (!vm || !out) return;
    out->puts(out, "current stack status\n");
    out->puts(out, "call trace\n");
    int number = 0;
    bool first_user = true;
    const uint8_t* inner_return = nullptr;  // return position into the frame being written
    bool innermost = true;
    Slot* top = vm->top;
    for (Slot* f = vm->fp; f && f > vm->base && f <= vm->top; f = frame_caller(f)) {
        FunctionRecord* record = frame_record(f);
        Book* book = record && record->owner ? record->owner : vm->book;
        int line = innermost ? vm_source_line(vm) : line_at(book, inner_return ? inner_return - 4 : nullptr);
        if (record) {
            if (first_user) {
                out->puts(out, "local stack dump\n");
                for (Slot* s = top; s > f; --s) {
                    stream_printf(out, " %s=", slot_name(record, int(s - f)));
                    write_value(out, s->value);
                    out->putc(out, '\n');
                }
                first_user = false;
            }
            stream_printf(out, "#%d %s:%4d", number, book && book->name ? book->name : "(null)", line);
            stream_printf(out, "  %s(", function_name(book, record));
            ++number;
        } else {
            stream_printf(out, "#%d %4d PRIMITIVE (", number, line);
        }
        write_arguments(out, f);
        inner_return = frame_return_address(f);
        innermost = false;
        top = f - 4 - frame_argc(f);
        if (!inner_return) break;  // the outermost frame of a run
    }
}

void set_crash_trace_writer(CrashTraceWriter writer) { g_trace_writer = writer ? writer : write_call_trace; }

void crash_handler(int sig) {
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(sig, &dfl, nullptr);

    static char path[kPathMax];
    if (normalize_path(std::strcpy(path, kCrashDumpName), sizeof path, '/') != 0) std::strcpy(path, kCrashDumpName);
    if (Stream* dump = descriptor_stream_open(path)) {
        stream_printf(dump, "/* Ryx crash dump (got signal %d) */\n", sig);
        RuntimeContext* c = current_context();
        if (c && c->vm) g_trace_writer(c->vm, dump);
        dump->release(dump);
    }
    write_all(STDERR_FILENO, "!!!!Ryx crash dump file is created as ");
    write_all(STDERR_FILENO, path);
    write_all(STDERR_FILENO,
              ".\nAnd process crash dump file may be also created at another place.\n"
              "Contact to author with these files.\n");
    raise(sig);
}

void install_crash_handler() {
    if (!g_installed) {
        // A stack of its own, so that a native stack overflow still gets its dump.
        static char alternate[64 * 1024];
        stack_t ss{};
        ss.ss_sp = alternate;
        ss.ss_size = sizeof alternate;
        sigaltstack(&ss, nullptr);
        g_installed = true;
    }
    struct sigaction sa {};
    sa.sa_handler = crash_handler;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_ONSTACK;
    for (int sig : kFatalSignals) sigaction(sig, &sa, nullptr);
}

}  // namespace ox
