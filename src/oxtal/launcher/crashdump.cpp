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

CrashTraceWriter g_trace_writer = nullptr;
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

}  // namespace

void set_crash_trace_writer(CrashTraceWriter writer) { g_trace_writer = writer; }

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
        if (c && c->vm && g_trace_writer) g_trace_writer(c->vm, dump);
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
