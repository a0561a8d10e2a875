// stream.cpp - the five stream kinds.
//
// A stream is born as a copy of its kind's constant template, so its slots are
// in place before its handle is. Operations a kind does not support are stubs
// (-1 for read, flush, setbuf and seek; 0, null or nothing for the rest).
// Operations on a stream whose file has been closed fail instead of touching
// a dead handle.
#include "launcher/stream.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "objmem/alloc.h"

namespace ox {
namespace {

FILE* file_of(Stream* s) { return static_cast<FILE*>(s->handle); }

int32_t saturating_add(int32_t a, long long b) {
    long long sum = static_cast<long long>(a) + b;
    return sum > INT32_MAX ? INT32_MAX : static_cast<int32_t>(sum);
}

Stream* new_stream(const Stream& kind_template) {
    Stream* s = static_cast<Stream*>(xmalloc(sizeof(Stream)));
    *s = kind_template;
    return s;
}

// ---- stubs ----------------------------------------------------------------

int stub_open(Stream*, const char*, const char*) { return 0; }
int stub_zero(Stream*) { return 0; }
int stub_minus_one(Stream*) { return -1; }
int stub_putc(Stream*, int) { return 0; }
char* stub_gets(Stream*, char*, int) { return nullptr; }
long stub_read(Stream*, void*, size_t, size_t) { return -1; }
long stub_write(Stream*, const void*, size_t, size_t) { return 0; }
int stub_setbuf(Stream*, char*, int, size_t) { return -1; }
int stub_seek(Stream*, long, int) { return -1; }

// ---- C library streams (standard, file, size-limited) ----------------------

int stdio_puts(Stream* s, const char* text) {
    FILE* f = file_of(s);
    return (f && text) ? std::fputs(text, f) : EOF;
}
int stdio_putc(Stream* s, int byte) {
    FILE* f = file_of(s);
    return f ? std::fputc(byte, f) : EOF;
}
char* stdio_gets(Stream* s, char* buffer, int size) {
    FILE* f = file_of(s);
    return (f && buffer && size > 0) ? std::fgets(buffer, size, f) : nullptr;
}
int stdio_printf(Stream* s, const char* format, va_list args) {
    FILE* f = file_of(s);
    return (f && format) ? std::vfprintf(f, format, args) : -1;
}
long stdio_read(Stream* s, void* buffer, size_t size, size_t count) {
    FILE* f = file_of(s);
    return (f && buffer) ? static_cast<long>(std::fread(buffer, size, count, f)) : -1;
}
long stdio_write(Stream* s, const void* buffer, size_t size, size_t count) {
    FILE* f = file_of(s);
    return (f && buffer) ? static_cast<long>(std::fwrite(buffer, size, count, f)) : -1;
}
int stdio_flush(Stream* s) {
    FILE* f = file_of(s);
    return f ? std::fflush(f) : -1;
}
int stdio_setbuf(Stream* s, char* buffer, int mode, size_t size) {
    FILE* f = file_of(s);
    return f ? std::setvbuf(f, buffer, mode, size) : -1;
}
int stdio_rewind(Stream* s) {
    FILE* f = file_of(s);
    if (!f) return -1;
    std::rewind(f);
    return 0;
}
int stdio_seek(Stream* s, long offset, int origin) {
    FILE* f = file_of(s);
    return f ? std::fseek(f, offset, origin) : -1;
}

// Standard streams: closing only flushes, releasing does nothing.
int standard_close(Stream* s) { return stdio_flush(s); }

// File streams own their FILE.
int file_close(Stream* s) {
    FILE* f = file_of(s);
    s->handle = nullptr;
    return f ? std::fclose(f) : 0;
}
int file_release(Stream* s) {
    int rc = file_close(s);
    xfree(s);
    return rc;
}

constexpr Stream kStandardTemplate = {
    .handle = nullptr, .open = stub_open, .close = standard_close, .release = stub_zero,
    .puts = stdio_puts, .putc = stdio_putc, .gets = stdio_gets, .printf = stdio_printf,
    .read = stdio_read, .write = stdio_write, .flush = stdio_flush, .setbuf = stdio_setbuf,
    .rewind = stdio_rewind, .seek = stdio_seek,
    .limit = 0, .written = 0, .host = nullptr, .port = 0, .attempts = 0, .fd = -1};

constexpr Stream kFileTemplate = {
    .handle = nullptr, .open = stub_open, .close = file_close, .release = file_release,
    .puts = stdio_puts, .putc = stdio_putc, .gets = stdio_gets, .printf = stdio_printf,
    .read = stdio_read, .write = stdio_write, .flush = stdio_flush, .setbuf = stdio_setbuf,
    .rewind = stdio_rewind, .seek = stdio_seek,
    .limit = 0, .written = 0, .host = nullptr, .port = 0, .attempts = 0, .fd = -1};

// ---- size-limited streams ----------------------------------------------------
//
// Once `written` reaches `limit`, the next write starts again at offset 0 and
// overwrites the oldest text in place; the file is never shortened, so it
// stays close to `limit` bytes however long the process runs.

void wrap_if_full(Stream* s) {
    if (s->written < s->limit) return;
    FILE* f = file_of(s);
    std::fflush(f);
    std::fseek(f, 0, SEEK_SET);
    s->written = 0;
}

int limited_puts(Stream* s, const char* text) {
    if (!file_of(s) || !text) return EOF;
    wrap_if_full(s);
    int rc = std::fputs(text, file_of(s));
    s->written = saturating_add(s->written, static_cast<long long>(std::strlen(text)));
    return rc;
}
int limited_putc(Stream* s, int byte) {
    if (!file_of(s)) return EOF;
    wrap_if_full(s);
    int rc = std::fputc(byte, file_of(s));
    s->written = saturating_add(s->written, 1);
    return rc;
}
int limited_printf(Stream* s, const char* format, va_list args) {
    if (!file_of(s) || !format) return -1;
    wrap_if_full(s);
    int n = std::vfprintf(file_of(s), format, args);
    if (n > 0) s->written = saturating_add(s->written, n);
    return n;
}
long limited_write(Stream* s, const void* buffer, size_t size, size_t count) {
    if (!file_of(s) || !buffer) return -1;
    wrap_if_full(s);
    long n = static_cast<long>(std::fwrite(buffer, size, count, file_of(s)));
    long long bytes = static_cast<long long>(size ? size : 1) * static_cast<long long>(count ? count : 1);
    s->written = saturating_add(s->written, bytes);
    return n;
}
// A null buffer with mode 0 sets the wrap-around limit instead of buffering.
int limited_setbuf(Stream* s, char* buffer, int mode, size_t size) {
    if (!buffer && mode == 0) {
        s->limit = size > INT32_MAX ? INT32_MAX : static_cast<int32_t>(size);
        return 0;
    }
    return stdio_setbuf(s, buffer, mode, size);
}

constexpr Stream kLimitedTemplate = {
    .handle = nullptr, .open = stub_open, .close = file_close, .release = file_release,
    .puts = limited_puts, .putc = limited_putc, .gets = stdio_gets, .printf = limited_printf,
    .read = stdio_read, .write = limited_write, .flush = stdio_flush, .setbuf = limited_setbuf,
    .rewind = stdio_rewind, .seek = stdio_seek,
    .limit = 0, .written = 0, .host = nullptr, .port = 0, .attempts = 0, .fd = -1};

// ---- formatting into memory ------------------------------------------------------
//
// Formats into the caller's local area when the text fits, else into a heap
// area of the exact size (*heap, freed by the caller). Returns the text and
// its length in *length, or null on a format error.

constexpr int kLocalFormatArea = 4096;

const char* format_text(const char* format, va_list args, char* local, char** heap, int* length) {
    *heap = nullptr;
    va_list again;
    va_copy(again, args);
    int n = std::vsnprintf(local, kLocalFormatArea, format, args);
    if (n < 0) {
        va_end(again);
        return nullptr;
    }
    if (n < kLocalFormatArea) {
        va_end(again);
        *length = n;
        return local;
    }
    *heap = static_cast<char*>(xmalloc(static_cast<size_t>(n) + 1));
    std::vsnprintf(*heap, static_cast<size_t>(n) + 1, format, again);
    va_end(again);
    *length = n;
    return *heap;
}

// ---- memory streams -----------------------------------------------------------------

constexpr size_t kModeMax = 16;

struct MemoryBuffer {
    char name[kMemoryStreamNameMax];
    char mode[kModeMax];
    char* start;
    size_t used;      // the write position
    size_t capacity;
    bool attached;    // between open and close
};

MemoryBuffer* buffer_of(Stream* s) { return static_cast<MemoryBuffer*>(s->handle); }

int memory_append(Stream* s, const void* data, size_t n) {
    MemoryBuffer* b = buffer_of(s);
    if (!b || !b->attached) return -1;
    if (n == 0) return 0;
    if (!b->start) {
        b->capacity = n + 256;
        b->start = static_cast<char*>(xmalloc(b->capacity));
    } else if (b->used + n >= b->capacity) {
        b->capacity = b->used + n + (n == 1 ? 257 : 256);
        b->start = static_cast<char*>(xrealloc(b->start, b->capacity));
    }
    std::memcpy(b->start + b->used, data, n);
    b->used += n;
    return 0;
}

int memory_open(Stream* s, const char* name, const char* mode) {
    MemoryBuffer* b = buffer_of(s);
    if (!b || !name || !mode) return -1;
    if (std::strlen(name) >= sizeof b->name || std::strlen(mode) >= sizeof b->mode) return -1;
    std::strcpy(b->name, name);
    std::strcpy(b->mode, mode);
    b->used = 0;
    b->attached = true;
    return 0;
}

// Creates a file beside `name` that no other process uses (name, ".~", the
// process id, a counter) with the permissions a new file gets; -1 when none
// can be made.
int open_sibling_temp(const char* name, char* temp, size_t size) {
    static unsigned counter = 0;
    for (int attempt = 0; attempt < 100; ++attempt) {
        int n = std::snprintf(temp, size, "%s.~%ld.%u", name, static_cast<long>(::getpid()), counter++);
        if (n < 0 || static_cast<size_t>(n) >= size) return -1;
        int fd = ::open(temp, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    return -1;
}

// Replaces the file `name` by `data` as one step: the bytes go to a
// temporary file in the same directory, which is then renamed over the old
// file. A reader (another process starting at the same moment) sees the old
// file or the complete new one, never a half-written one, and a crash while
// writing leaves the old file intact.
int replace_file(const char* name, const char* data, size_t size) {
    char temp[kMemoryStreamNameMax + 48];
    int fd = open_sibling_temp(name, temp, sizeof temp);
    if (fd < 0) return -1;
    bool ok = true;
    for (size_t done = 0; ok && done < size;) {
        ssize_t n = ::write(fd, data + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        ok = n > 0;
        if (ok) done += static_cast<size_t>(n);
    }
    ok = (::close(fd) == 0) && ok;
    if (ok && ::rename(temp, name) == 0) return 0;
    ::unlink(temp);
    return -1;
}

// Writes the collected text to the named file in one piece. Nothing
// collected: a file left by an earlier run is removed instead, so no stale
// listing survives. An append-mode stream never removes its file and
// appends in place; every other mode replaces the file as a whole.
int memory_close(Stream* s) {
    MemoryBuffer* b = buffer_of(s);
    if (!b || !b->attached) return 0;
    b->attached = false;
    size_t used = b->used;
    b->used = 0;
    if (used == 0) {
        if (b->mode[0] != 'a') std::remove(b->name);
        return 0;
    }
    if (b->mode[0] != 'a') return replace_file(b->name, b->start, used);
    FILE* f = std::fopen(b->name, b->mode);
    if (!f) return -1;
    bool ok = std::fwrite(b->start, 1, used, f) == used;
    ok = (std::fclose(f) == 0) && ok;
    return ok ? 0 : -1;
}

int memory_release(Stream* s) {
    int rc = memory_close(s);
    MemoryBuffer* b = buffer_of(s);
    if (b) xfree(b->start);
    xfree(b);
    xfree(s);
    return rc;
}

int memory_puts(Stream* s, const char* text) {
    return text ? memory_append(s, text, std::strlen(text)) : -1;
}
int memory_putc(Stream* s, int byte) {
    unsigned char c = static_cast<unsigned char>(byte);
    return memory_append(s, &c, 1) == 0 ? c : EOF;
}
int memory_printf(Stream* s, const char* format, va_list args) {
    if (!format) return -1;
    char local[kLocalFormatArea];
    char* heap;
    int n;
    const char* text = format_text(format, args, local, &heap, &n);
    int rc = text ? memory_append(s, text, static_cast<size_t>(n)) : -1;
    xfree(heap);
    return rc == 0 ? n : -1;
}
long memory_write(Stream* s, const void* buffer, size_t size, size_t count) {
    if (!buffer) return -1;
    if (size && count > SIZE_MAX / size) return -1;
    return memory_append(s, buffer, size * count) == 0 ? static_cast<long>(count) : -1;
}
int memory_rewind(Stream* s) {
    MemoryBuffer* b = buffer_of(s);
    if (!b) return -1;
    b->used = 0;
    return 0;
}

constexpr Stream kMemoryTemplate = {
    .handle = nullptr, .open = memory_open, .close = memory_close, .release = memory_release,
    .puts = memory_puts, .putc = memory_putc, .gets = stub_gets, .printf = memory_printf,
    .read = stub_read, .write = memory_write, .flush = stub_minus_one, .setbuf = stub_setbuf,
    .rewind = memory_rewind, .seek = stub_seek,
    .limit = 0, .written = 0, .host = nullptr, .port = 0, .attempts = 0, .fd = -1};

// ---- descriptor streams ----------------------------------------------------------------
//
// Unbuffered, so that what the crash handler wrote is on disk even if the
// process dies right after.

long write_all(int fd, const char* data, size_t n) {
    size_t done = 0;
    while (done < n) {
        ssize_t w = ::write(fd, data + done, n - done);
        if (w < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        done += static_cast<size_t>(w);
    }
    return static_cast<long>(done);
}

int descriptor_puts(Stream* s, const char* text) {
    if (s->fd < 0 || !text) return -1;
    return write_all(s->fd, text, std::strlen(text)) < 0 ? -1 : 0;
}
int descriptor_printf(Stream* s, const char* format, va_list args) {
    if (s->fd < 0 || !format) return -1;
    char local[kLocalFormatArea];
    char* heap;
    int n;
    const char* text = format_text(format, args, local, &heap, &n);
    long rc = text ? write_all(s->fd, text, static_cast<size_t>(n)) : -1;
    xfree(heap);
    return rc < 0 ? -1 : n;
}
int descriptor_close(Stream* s) {
    int fd = s->fd;
    s->fd = -1;
    return fd >= 0 ? ::close(fd) : 0;
}
int descriptor_release(Stream* s) {
    int rc = descriptor_close(s);
    xfree(s);
    return rc;
}

constexpr Stream kDescriptorTemplate = {
    .handle = nullptr, .open = stub_open, .close = descriptor_close, .release = descriptor_release,
    .puts = descriptor_puts, .putc = stub_putc, .gets = stub_gets, .printf = descriptor_printf,
    .read = stub_read, .write = stub_write, .flush = stub_minus_one, .setbuf = stub_setbuf,
    .rewind = stub_zero, .seek = stub_seek,
    .limit = 0, .written = 0, .host = nullptr, .port = 0, .attempts = 0, .fd = -1};

}  // namespace

// ---- public constructors ------------------------------------------------------------

Stream* std_in() {
    static Stream s = [] { Stream t = kStandardTemplate; t.handle = stdin; return t; }();
    return &s;
}
Stream* std_out() {
    static Stream s = [] { Stream t = kStandardTemplate; t.handle = stdout; return t; }();
    return &s;
}
Stream* std_err() {
    static Stream s = [] { Stream t = kStandardTemplate; t.handle = stderr; return t; }();
    return &s;
}

Stream* file_stream_open(const char* name, const char* mode) {
    if (!name || !mode) return nullptr;
    FILE* f = std::fopen(name, mode);
    if (!f) return nullptr;
    Stream* s = new_stream(kFileTemplate);
    s->handle = f;
    return s;
}

// An append mode opens the file emptied ("a+" becomes "w+"): in append mode
// every write would go to the end, and the stream could never wrap around.
Stream* limited_stream_open(const char* name, const char* mode, int32_t limit) {
    if (!name || !mode) return nullptr;
    char open_mode[kModeMax];
    if (std::strlen(mode) >= sizeof open_mode) return nullptr;
    std::strcpy(open_mode, mode);
    bool append = open_mode[0] == 'a';
    if (append) open_mode[0] = 'w';
    FILE* f = std::fopen(name, open_mode);
    if (!f) return nullptr;
    if (append) std::fseek(f, 0, SEEK_END);
    Stream* s = new_stream(kLimitedTemplate);
    s->handle = f;
    s->limit = limit;
    long position = std::ftell(f);
    s->written = position < 0 ? 0 : position > INT32_MAX ? INT32_MAX : static_cast<int32_t>(position);
    if (s->limit <= s->written) {
        std::fseek(f, 0, SEEK_SET);
        s->written = 0;
    }
    return s;
}

Stream* memory_stream_open(const char* name, const char* mode) {
    Stream* s = new_stream(kMemoryTemplate);
    MemoryBuffer* b = static_cast<MemoryBuffer*>(xcalloc(1, sizeof(MemoryBuffer)));
    s->handle = b;
    if (memory_open(s, name, mode) != 0) {
        xfree(b);
        xfree(s);
        return nullptr;
    }
    return s;
}

// Created or truncated, readable and writable by everyone the umask allows.
Stream* descriptor_stream_open(const char* name) {
    if (!name) return nullptr;
    int fd = ::open(name, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return nullptr;
    Stream* s = new_stream(kDescriptorTemplate);
    s->fd = fd;
    return s;
}

int stream_printf(Stream* s, const char* format, ...) {
    if (!s || !s->printf || !format) return -1;
    va_list args;
    va_start(args, format);
    int n = s->printf(s, format, args);
    va_end(args);
    return n;
}

const char* memory_stream_data(const Stream* s, size_t* size) {
    *size = 0;
    if (!s || s->close != kMemoryTemplate.close || !s->handle) return nullptr;
    const MemoryBuffer* b = static_cast<const MemoryBuffer*>(s->handle);
    *size = b->used;
    return b->used ? b->start : nullptr;
}

}  // namespace ox
