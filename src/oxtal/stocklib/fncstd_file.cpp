// fncstd_file.cpp - numbered files and whole-file operations.
//
// File numbers 0 to 4 are the interpreter's own streams, reached through the
// context's get_stream service:
//
//     0 standard input     1 standard output (program output)
//     2 standard error     3 the log           4 the debugger link
//
// Numbers from 5 name rows of the file table ("!file"): number n is row n - 5.
// The table starts with 5 free rows and grows by 5 when every row is in use.
// open makes a file written to the default output number, which print and
// printstring use when no number (or a negative one) is given.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "platform/proc_registry.h"
#include "stocklib/fncstd.h"
#include "stocklib/fncstdp.h"

namespace ox::stock {

namespace {

constexpr const char* kFileState = "!file";
constexpr int kFirstFileNumber = 5;
constexpr int kTableStep = 5;
constexpr int kStdinNumber = 0;
constexpr int kLastReadableStream = 2;  // standard input, output, error
constexpr int kLastStream = 4;
constexpr size_t kStreamReadStep = 4096;
constexpr size_t kSizedReadChunk = 1 << 16;

struct FileRow {
    FILE* fp = nullptr;
    char* name = nullptr;
    int mode = 0;
    int lines = 0;  // lines read so far
};

struct FileTable {
    std::vector<FileRow> rows;
    int default_output = 1;
    char* line = nullptr;  // getline's buffer, kept between calls
    size_t line_cap = 0;
    std::string buffer;    // read buffer of the other paths
};

// Every file open through a table, known process-wide: a stop request ends
// the process from the registration's watcher thread, which first saves
// what these files still buffer. Made once and never destroyed, so the
// watcher can use it even while the process exits.
struct OpenFiles {
    std::mutex mutex;
    std::vector<FILE*> files;
};

OpenFiles& open_files() {
    static OpenFiles* all = new OpenFiles;
    return *all;
}

void track_file(FILE* fp) {
    OpenFiles& all = open_files();
    std::lock_guard<std::mutex> hold(all.mutex);
    all.files.push_back(fp);
}

// Closes a tracked file; false when its last write failed.
bool close_tracked(FILE* fp) {
    OpenFiles& all = open_files();
    std::lock_guard<std::mutex> hold(all.mutex);
    for (FILE*& f : all.files)
        if (f == fp) {
            f = all.files.back();
            all.files.pop_back();
            break;
        }
    return std::fclose(fp) == 0;
}

// Runs on the watcher's thread: never waits for the interpreter's thread,
// which may hold the list (briefly, while closing) or a file (for as long as
// a write to a full pipe blocks). What cannot be had at once is given up.
void flush_open_files_on_stop() {
    OpenFiles& all = open_files();
    std::unique_lock<std::mutex> hold(all.mutex, std::defer_lock);
    for (int i = 0; i < 100 && !hold.try_lock(); ++i) usleep(10000);
    if (!hold.owns_lock()) return;
    for (FILE* f : all.files) {
        if (ftrylockfile(f) != 0) continue;
        fflush_unlocked(f);
        funlockfile(f);
    }
}

FileTable* files(Call& c) { return static_cast<FileTable*>(state_find(c.state, kFileState)); }

// The open row of file number n, or null.
FileRow* open_row(FileTable* t, int n) {
    if (!t || n < kFirstFileNumber) return nullptr;
    size_t row = static_cast<size_t>(n) - kFirstFileNumber;
    if (row >= t->rows.size() || !t->rows[row].fp) return nullptr;
    return &t->rows[row];
}

// Closes a row; false when the final write of buffered data failed.
bool close_row(FileRow& row) {
    bool ok = close_tracked(row.fp);
    std::free(row.name);
    row = FileRow{};
    return ok;
}

const char* stdio_mode(int mode) {
    if (mode == 2) return "rbe";
    if (mode < 4) return (mode & 1) ? "ae" : "we";
    return (mode & 1) ? "abe" : "wbe";
}

// Drops one trailing "\n" and, before it, one "\r".
size_t strip_line_end(const char* s, size_t n) {
    if (n > 0 && s[n - 1] == '\n') {
        --n;
        if (n > 0 && s[n - 1] == '\r') --n;
    }
    return n;
}

enum class ReadResult { Line, End };

// Reads through a gets-like function: one line of any length (limit 0) or at
// most limit bytes. What was read before the input ended is a line of its
// own; only a read that gets nothing reports the end.
template <typename Gets>
ReadResult read_with_gets(std::string& out, size_t limit, size_t step, Gets gets) {
    out.clear();
    for (;;) {
        size_t want = limit ? std::min(limit - out.size(), kSizedReadChunk) : step;
        size_t old = out.size();
        out.resize(old + want + 1);
        if (!gets(&out[old], static_cast<int>(want + 1))) {
            out.resize(old);
            return old ? ReadResult::Line : ReadResult::End;
        }
        out.resize(old + std::strlen(&out[old]));
        if (!out.empty() && out.back() == '\n') return ReadResult::Line;
        if (limit && out.size() >= limit) return ReadResult::Line;
        if (out.size() == old) return old ? ReadResult::Line : ReadResult::End;  // a NUL byte stopped it
    }
}

// fgets that retries a read interrupted by a signal.
char* gets_retrying(FILE* fp, char* buf, int size) {
    for (;;) {
        errno = 0;
        char* r = fgets(buf, size, fp);
        if (r || !ferror(fp) || errno != EINTR) return r;
        clearerr(fp);
    }
}

void read_stream(Call& c, FileTable* t, int n, int size) {
    Stream* s = c.lib->get_stream ? c.lib->get_stream(c.lib, n) : nullptr;
    if (!s || !s->gets) return result_text(c, "");
    if (size < 0) return result_text(c, "", kStInvalidArgument);  // the rest of a stream is not a file's rest
    std::string local;
    std::string& buf = t ? t->buffer : local;
    size_t step = size > 0 ? static_cast<size_t>(size) + 1 : kStreamReadStep;
    ReadResult r = read_with_gets(buf, static_cast<size_t>(size), step,
                                  [s](char* b, int sz) { return s->gets(s, b, sz); });
    if (r == ReadResult::End) return result_text(c, "", kStEndOfFile);
    buf.resize(strip_line_end(buf.data(), buf.size()));
    result_text(c, static_cast<const char*>(buf.c_str()));
}

// The rest of a file in one block.
void read_rest(Call& c, FileRow& row) {
    off_t pos = ftello(row.fp);
    if (pos < 0) return result_text(c, "", kStInvalidFileNumber);
    struct stat st;
    std::string buf;  // one block, not kept for later reads
    if (fstat(fileno(row.fp), &st) == 0 && S_ISREG(st.st_mode)) {
        size_t rest = st.st_size > pos ? static_cast<size_t>(st.st_size - pos) : 0;
        // a rest beyond the longest text is refused rather than cut
        if (rest > kMaxBuiltText) return result_text(c, "", kStInvalidArgument);
        buf.resize(rest);
        size_t got = rest ? fread(buf.data(), 1, rest, row.fp) : 0;
        buf.resize(got);
        if (got < rest && !feof(row.fp)) return result_text(c, "", kStEndOfFile);
    } else {  // a device or a pipe: up to its end
        char chunk[1 << 15];
        size_t got;
        while ((got = fread(chunk, 1, sizeof chunk, row.fp)) > 0) {
            if (buf.size() + got > kMaxBuiltText) return result_text(c, "", kStInvalidArgument);
            buf.append(chunk, got);
        }
    }
    if (buf.empty()) return result_text(c, "", kStEndOfFile);
    for (char ch : buf)
        if (ch == '\n') ++row.lines;
    buf.resize(strip_line_end(buf.data(), buf.size()));
    result_text(c, static_cast<const char*>(buf.c_str()));
}

void read_file_line(Call& c, FileTable* t, FileRow& row, int size) {
    if (size == 0) {
        ssize_t n;
        for (;;) {
            errno = 0;
            n = getline(&t->line, &t->line_cap, row.fp);
            if (n >= 0 || !ferror(row.fp) || errno != EINTR) break;
            clearerr(row.fp);
        }
        if (n <= 0) return result_text(c, "", kStEndOfFile);
        ++row.lines;
        t->line[strip_line_end(t->line, static_cast<size_t>(n))] = '\0';
        return result_text(c, static_cast<const char*>(t->line));
    }
    FILE* fp = row.fp;
    ReadResult r = read_with_gets(t->buffer, static_cast<size_t>(size), static_cast<size_t>(size) + 1,
                                  [fp](char* b, int sz) { return gets_retrying(fp, b, sz); });
    if (r == ReadResult::End) return result_text(c, "", kStEndOfFile);
    ++row.lines;
    t->buffer.resize(strip_line_end(t->buffer.data(), t->buffer.size()));
    result_text(c, static_cast<const char*>(t->buffer.c_str()));
}

// Read buffers are kept between calls, but not the size of one huge line.
void trim_read_buffers(FileTable* t) {
    constexpr size_t kKeep = size_t{1} << 20;
    if (!t) return;
    if (t->buffer.capacity() > kKeep) std::string().swap(t->buffer);
    if (t->line_cap > kKeep) {
        std::free(t->line);
        t->line = nullptr;
        t->line_cap = 0;
    }
}

// print and printstring.
void write_text(Call& c, bool line_end) {
    const char* text;
    if (arg_text(c, 0, &text)) return result_text(c, "", kStInvalidArgument);
    FileTable* t = files(c);
    int n = -1;
    if (has_arg(c, 1)) arg_int(c, 1, &n);
    if (n < 0) n = t ? t->default_output : 1;
    if (FileRow* row = open_row(t, n)) {
        // the file's own lock: a stop request may flush it from the watcher
        flockfile(row->fp);
        bool ok = fputs_unlocked(text, row->fp) != EOF && (!line_end || fputc_unlocked('\n', row->fp) != EOF);
        funlockfile(row->fp);
        if (!ok) return result_text(c, "", kStWriteError);
    } else if (n <= kLastStream) {
        Stream* s = c.lib->get_stream ? c.lib->get_stream(c.lib, n) : nullptr;
        if (!s || !s->puts || s->puts(s, text) < 0 || (line_end && s->puts(s, "\n") < 0))
            return result_text(c, "", kStWriteError);
    } else {
        return result_text(c, "", kStInvalidFileNumber);
    }
    result_text(c, text);
}

}  // namespace

void files_setup(LibState* lib) {
    proc_set_stop_hook(flush_open_files_on_stop);
    auto* t = new FileTable;
    t->rows.resize(kTableStep);
    try {
        state_add(lib, kFileState, t);
    } catch (...) {
        delete t;
        throw;
    }
}

void files_teardown(LibState* lib) {
    auto* t = static_cast<FileTable*>(state_find(lib, kFileState));
    if (!t) return;
    for (FileRow& row : t->rows)
        if (row.fp) close_row(row);
    std::free(t->line);
    state_remove(lib, kFileState);
    delete t;
}

void fn_open(Call& c) {
    const char* name;
    if (arg_text(c, 0, &name)) return result_int(c, 0, kStInvalidArgument);
    FileTable* t = files(c);
    if (!t) return result_int(c, 0, kStOpenError);
    size_t row = 0;
    while (row < t->rows.size() && t->rows[row].fp) ++row;
    if (row == t->rows.size()) t->rows.resize(t->rows.size() + kTableStep);
    int mode = 0;
    if (has_arg(c, 1)) arg_int(c, 1, &mode);
    FILE* fp = std::fopen(name, stdio_mode(mode));
    struct stat st;
    if (fp && fstat(fileno(fp), &st) == 0 && S_ISDIR(st.st_mode)) {  // a directory is no file to read
        std::fclose(fp);
        fp = nullptr;
    }
    if (!fp) return result_int(c, 0, kStOpenError);
    FileRow& r = t->rows[row];
    try {
        r.name = dup_text(name);
        track_file(fp);
    } catch (...) {
        std::free(r.name);
        r.name = nullptr;
        std::fclose(fp);
        throw;
    }
    r.fp = fp;
    r.mode = mode;
    r.lines = 0;
    int number = static_cast<int>(row) + kFirstFileNumber;
    if (mode == 2) {
        if (has_arg(c, 2)) {
            double offset;
            arg_double(c, 2, &offset);
            // a failed seek leaves the file open in its row
            if (!(offset >= 0 && offset < 9.2e18) || fseeko(fp, static_cast<off_t>(offset), SEEK_SET) != 0)
                return result_int(c, 0, kStSeekError);
        }
    } else {
        t->default_output = number;
    }
    result_int(c, number);
}

void fn_close(Call& c) {
    FileTable* t = files(c);
    if (!has_arg(c, 0)) {
        bool ok = true;
        if (t) {
            for (FileRow& row : t->rows)
                if (row.fp) ok = close_row(row) && ok;
            if (t->default_output >= kFirstFileNumber) t->default_output = 1;
        }
        return ok ? result_int(c, 1) : result_int(c, 0, kStWriteError);
    }
    int n;
    arg_int(c, 0, &n);
    FileRow* row = open_row(t, n);
    if (!row) return result_int(c, 0, kStInvalidFileNumber);
    bool ok = close_row(*row);
    if (n == t->default_output) t->default_output = 1;
    ok ? result_int(c, 1) : result_int(c, 0, kStWriteError);
}

void fn_flush(Call& c) {
    int n;
    if (arg_int(c, 0, &n)) return result_int(c, 0, kStInvalidArgument);
    if (n < kFirstFileNumber) {
        Stream* s = n >= 0 && c.lib->get_stream ? c.lib->get_stream(c.lib, n) : nullptr;
        if (!s) return result_int(c, 0, kStInvalidFileNumber);
        if (s->flush) s->flush(s);
        return result_int(c, 1);
    }
    FileRow* row = open_row(files(c), n);
    if (!row) return result_int(c, 0, kStInvalidFileNumber);
    if (std::fflush(row->fp) != 0) return result_int(c, 0, kStWriteError);
    result_int(c, 1);
}

void fn_output(Call& c) {
    int n = 1;
    if (has_arg(c, 0)) arg_int(c, 0, &n);
    if (FileTable* t = files(c)) t->default_output = n;
    result_int(c, 1);
}

void fn_print(Call& c) { write_text(c, true); }
void fn_printstring(Call& c) { write_text(c, false); }

void fn_readline(Call& c) {
    int n, size = 0;
    if (arg_int(c, 0, &n)) return result_text(c, "", kStInvalidArgument);
    if (has_arg(c, 1)) arg_int(c, 1, &size);
    if (size < -1) return result_text(c, "", kStInvalidArgument);
    FileTable* t = files(c);
    if (n >= kStdinNumber && n <= kLastReadableStream) {
        read_stream(c, t, n, size);
    } else if (FileRow* row = open_row(t, n)) {
        if (size == -1) read_rest(c, *row);
        else read_file_line(c, t, *row, size);
    } else {
        return result_text(c, "", kStInvalidFileNumber);
    }
    trim_read_buffers(t);
}

// ---------------------------------------------------------------------------
// Whole files

void fn_filecopy(Call& c) {
    const char* src;
    const char* dst;
    if (arg_text(c, 0, &src) || arg_text(c, 1, &dst)) return result_int(c, 0, kStInvalidArgument);
    if (copy_file_replacing(src, dst) != 0) return result_int(c, 0, kStCopyError);
    result_int(c, 1);
}

void fn_filemove(Call& c) {
    const char* src;
    const char* dst;
    if (arg_text(c, 0, &src) || arg_text(c, 1, &dst)) return result_int(c, 0, kStInvalidArgument);
    if (move_file_replacing(src, dst) != 0) return result_int(c, 0, kStMoveError);
    result_int(c, 1);
}

void fn_filedelete(Call& c) {
    const char* name;
    if (arg_text(c, 0, &name)) return result_int(c, 0, kStInvalidArgument);
    if (unlink(name) != 0) return result_int(c, 0, kStDeleteError);
    result_int(c, 1);
}

void fn_file_mod_time(Call& c) {
    char* path;
    if (arg_text(c, 0, &path) || !*path) return result_int(c, 0, kStInvalidArgument);
    struct stat st;
    if (stat(path, &st) != 0) {
        size_t n = std::strlen(path);
        if (n == 0 || (path[n - 1] != '/' && path[n - 1] != '\\')) return result_int(c, 0, kStInvalidArgument);
        path[n - 1] = '\0';
        if (!*path || stat(path, &st) != 0) return result_int(c, 0, kStInvalidArgument);
    }
    result_int(c, static_cast<int>(st.st_mtime));
}

void fn_touch(Call& c) {
    char* path;
    if (arg_text(c, 0, &path) || !*path) return result_int(c, 0, kStInvalidArgument);
    size_t n = std::strlen(path);
    if (n > 1 && (path[n - 1] == '/' || path[n - 1] == '\\')) path[n - 1] = '\0';
    if (utimensat(AT_FDCWD, path, nullptr, 0) != 0) {
        if (errno != ENOENT) return result_int(c, 0, kStInvalidArgument);
        int fd = ::open(path, O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
        if (fd < 0) return result_int(c, 0, kStInvalidArgument);
        ::close(fd);
    }
    result_int(c, 1);
}

}  // namespace ox::stock
