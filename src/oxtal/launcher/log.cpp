// log.cpp - the process's diagnostic log.
//
// A message line is written with one formatted write: the header (book,
// line, time, component, process id) is turned into format text with every
// '%' doubled, the caller's format is appended, and the stream expands the
// caller's arguments. One write per line keeps a line whole when a
// size-limited log wraps around.
#include "launcher/log.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>

#include "launcher/runtime.h"
#include "launcher/stream.h"
#include "objmem/alloc.h"

namespace ox {

namespace {
int32_t initial_trace_level = 1;
}  // namespace

int32_t* detail::trace_level_slot = &initial_trace_level;

namespace {

Stream* log_out = nullptr;           // null: logging is off
bool log_out_owned = false;          // opened by log_configure, released by it
bool log_to_debugger = false;        // the destination is "STDDEB"
Stream* debugger_link = nullptr;
LogPositionFn position_source = nullptr;

constexpr const char* kDefaultLogName = "ryxlog.txt";

// A growable text built in a stack area first.
class FormatBuilder {
public:
    FormatBuilder() = default;
    FormatBuilder(const FormatBuilder&) = delete;
    FormatBuilder& operator=(const FormatBuilder&) = delete;
    ~FormatBuilder() {
        if (text_ != local_) xfree(text_);
    }

    void append(const char* s, size_t n) {
        reserve(n);
        std::memcpy(text_ + used_, s, n);
        used_ += n;
        text_[used_] = '\0';
    }
    void append(const char* s) { append(s, std::strlen(s)); }
    // Appends s so that a printf-style expansion reproduces it unchanged.
    void append_literal(const char* s) {
        for (const char* p = s; *p; ++p) {
            if (*p == '%') append("%%", 2);
            else append(p, 1);
        }
    }
    const char* c_str() const { return text_; }

private:
    void reserve(size_t n) {
        if (used_ + n + 1 <= capacity_) return;
        size_t capacity = (used_ + n + 1) * 2;
        char* grown = static_cast<char*>(xmalloc(capacity));
        std::memcpy(grown, text_, used_ + 1);
        if (text_ != local_) xfree(text_);
        text_ = grown;
        capacity_ = capacity;
    }

    char local_[512] = {};
    char* text_ = local_;
    size_t used_ = 0;
    size_t capacity_ = sizeof local_;
};

void current_position(const char** book, int* line) {
    *book = nullptr;
    *line = -1;
    if (position_source) position_source(book, line);
    if (!*book) *book = "none";
}

void format_time(char* out, size_t size) {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    if (std::strftime(out, size, "%H:%M:%S %m/%d/%y", &local) == 0) out[0] = '\0';
}

// Header of a message line, ending in the caller's format and "\n".
// `gap` is the text between the time and the component (" " or "").
void build_message_format(FormatBuilder& f, const char* source, const char* gap, const char* format) {
    const char* book;
    int line;
    current_position(&book, &line);
    char when[64];
    format_time(when, sizeof when);
    char number[32];

    f.append_literal(book);
    std::snprintf(number, sizeof number, " (%4d) <", line);
    f.append(number);
    f.append_literal(when);
    f.append(">");
    f.append(gap);
    f.append_literal(source ? source : "");
    std::snprintf(number, sizeof number, "[%d]: ", static_cast<int>(getpid()));
    f.append(number);
    f.append(format);
    f.append("\n");
}

int write_bare_line(Stream* s) {
    const char* book;
    int line;
    current_position(&book, &line);
    char when[64];
    format_time(when, sizeof when);
    stream_printf(s, "%s (%4d) <%s>\n", book, line, when);
    s->flush(s);
    return 0;
}

int write_message(const char* source, const char* gap, const char* format, va_list args) {
    Stream* s = log_out;
    if (!s) return -1;
    if (!format) return write_bare_line(s);
    FormatBuilder f;
    build_message_format(f, source, gap, format);
    s->printf(s, f.c_str(), args);
    s->flush(s);
    return 0;
}

void drop_log_stream() {
    if (log_out && log_out_owned) log_out->release(log_out);
    log_out = nullptr;
    log_out_owned = false;
    log_to_debugger = false;
}

}  // namespace

void set_trace_level(int level) { *detail::trace_level_slot = level; }

void log_set_position_source(LogPositionFn fn) { position_source = fn; }

void set_debugger_stream(Stream* s) {
    debugger_link = s;
    if (log_to_debugger) log_out = s;
}

Stream* debugger_stream() { return debugger_link; }

int log_configure(RuntimeContext* context, const char* name, int level, int size) {
    if (!context) context = current_context();
    if (!context) return -1;
    if (name) replace_text(&context->log_file_name, name);
    if (level >= 0) context->trace_level = level;
    if (size >= 1) context->log_size = size;
    set_current_context(context);

    const char* target = context->log_file_name ? context->log_file_name : kDefaultLogName;
    // The old stream goes first: the new one may be the same file.
    drop_log_stream();
    if (std::strcmp(target, "STDDEB") == 0) {
        log_out = debugger_link;
        log_to_debugger = true;
    } else if (std::strcmp(target, "STDERR") == 0) {
        log_out = std_err();
    } else {
        log_out = size >= 1 ? limited_stream_open(target, "a+", size) : file_stream_open(target, "a+");
        log_out_owned = log_out != nullptr;
    }
    return log_out ? 0 : -1;
}

Stream* log_stream() { return log_out; }

// The caller keeps owning s and takes over the previous stream.
void log_set_stream(Stream* s) {
    log_out = s;
    log_out_owned = false;
    log_to_debugger = s != nullptr && s == debugger_link;
}

LogDiversion log_divert(Stream* s) {
    LogDiversion previous{log_out, log_out_owned, log_to_debugger};
    log_out = s;
    log_out_owned = false;
    log_to_debugger = false;
    return previous;
}

void log_restore(const LogDiversion& previous) {
    log_out = previous.stream;
    log_out_owned = previous.owned;
    log_to_debugger = previous.to_debugger;
}

int log_write(const char* source, const char* format, ...) {
    va_list args;
    va_start(args, format);
    int rc = write_message(source, " ", format, args);
    va_end(args);
    return rc;
}

int log_write_va(const char* source, const char* format, va_list args) {
    return write_message(source, "", format, args);
}

int log_line(const char* format, ...) {
    Stream* s = log_out;
    if (!s) return -1;
    FormatBuilder f;
    f.append(format ? format : "");
    f.append("\n");
    va_list args;
    va_start(args, format);
    s->printf(s, f.c_str(), args);
    va_end(args);
    s->flush(s);
    return 0;
}

}  // namespace ox
