// fncsql_source.cpp - data-file, directory and array row sources.
#include "stocklib/fncsql_source.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace ox::stock::sql {

namespace {

constexpr size_t kBufferBytes = 64 * 1024;

// Decodes "\\", "\n", "\r" and "\t"; any other backslash stays as it is.
std::string decode_escapes(const char* p, size_t n) {
    std::string out;
    out.reserve(n);
    for (size_t i = 0; i < n; ++i) {
        char ch = p[i];
        if (ch == '\\' && i + 1 < n) {
            char e = p[i + 1];
            // Only the four listed escapes are decoded; in "a\x" the backslash and "x" both stay,
            // and a trailing lone backslash is kept.
            char d = e == '\\' ? '\\' : e == 'n' ? '\n' : e == 'r' ? '\r' : e == 't' ? '\t' : 0;
            if (d) {
                out += d;
                ++i;
                continue;
            }
        }
        out += ch;
    }
    return out;
}

// A field's text. Texts of the language end at a zero byte, so binary data
// is cut there rather than carried on as a text it cannot be.
void store_field(std::string& field, const char* p, size_t n, bool escapes) {
    // For "ab\0cd" with n = 5 the field becomes "ab"; the cut is made before escapes are decoded.
    const void* zero = std::memchr(p, '\0', n);
    if (zero) n = static_cast<size_t>(static_cast<const char*>(zero) - p);
    if (escapes) field = decode_escapes(p, n);
    else field.assign(p, n);
}

}  // namespace

bool parse_field_layout(const char* text, FieldLayout* out) {
    *out = FieldLayout{};
    if (!text || !*text) return false;
    char* end = nullptr;
    errno = 0;
    // A text that is wholly a number sets a fixed width; "3.7" gives width 3, and values below 1
    // or above kMaxRecordBytes are refused.
    double width = std::strtod(text, &end);
    if (end != text && *end == '\0') {
        if (errno != 0 || !(width >= 1) || width > static_cast<double>(kMaxRecordBytes)) return false;
        out->width = static_cast<int32_t>(width);
        return true;
    }
    // Otherwise the first byte is the separator and a backslash as the second byte turns on escape
    // decoding; for a one-byte text the second byte is the ending zero.
    out->separator = text[0];
    out->escapes = text[1] == '\\';
    return true;
}

// ---------------------------------------------------------------------------
// Rows in memory

TableSource::TableSource(std::vector<std::string> columns, std::vector<std::vector<std::string>> rows)
    : rows_(std::move(rows)) {
    columns_ = std::move(columns);
    columns_.push_back("ROWID");
}

bool TableSource::next(std::vector<std::string>& fields) {
    // end_ is inclusive and a negative end_ means no bound, so with end_ = 2 rows 0, 1 and 2 are
    // read.
    if (next_ >= rows_.size() || (end_ >= 0 && static_cast<int64_t>(next_) > end_)) return false;
    std::vector<std::string>& row = rows_[next_];
    fields.resize(columns_.size());
    // Row texts are moved out, so each stored row can be delivered only once; short rows give
    // empty fields.
    for (size_t i = 0; i + 1 < columns_.size(); ++i) fields[i] = i < row.size() ? std::move(row[i]) : std::string();
    // The ROWID of an in-memory row is its index in rows_.
    fields.back() = std::to_string(next_);
    ++next_;
    return true;
}

void TableSource::set_range(int64_t start, bool exclusive_start, int64_t end) {
    if (start >= 0) {
        // An exclusive start begins one row later, and the result is clamped to the row count; a
        // negative start keeps the current position.
        int64_t first = start + (exclusive_start ? 1 : 0);
        next_ = static_cast<size_t>(std::min<int64_t>(first, static_cast<int64_t>(rows_.size())));
    }
    end_ = end;
}

// ---------------------------------------------------------------------------
// Data files

std::unique_ptr<DataFileSource> DataFileSource::open(const char* path, const FileLayout& layout) {
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat st;
    // A directory opens without error on many systems, so it is refused here and the descriptor
    // closed.
    if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        ::close(fd);
        return nullptr;
    }
    return std::unique_ptr<DataFileSource>(new DataFileSource(fd, layout));
}

DataFileSource::DataFileSource(int fd, const FileLayout& layout) : fd_(fd), layout_(layout), buffer_(kBufferBytes) {
    columns_ = layout_.names;
    columns_.push_back("ROWID");
}

DataFileSource::~DataFileSource() {
    if (fd_ >= 0) ::close(fd_);
}

bool DataFileSource::fill() {
    // The offset of the buffer's first byte advances past the bytes just used before the next read
    // replaces them.
    buffer_offset_ += static_cast<int64_t>(len_);
    pos_ = len_ = 0;
    for (;;) {
        ssize_t n = ::read(fd_, buffer_.data(), buffer_.size());
        if (n > 0) {
            len_ = static_cast<size_t>(n);
            return true;
        }
        // An interrupted read is retried; a real error or end of file both end the input, and only
        // the error sets failed_.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) failed_ = true;
        at_end_ = true;
        return false;
    }
}

int DataFileSource::read_line(std::string& line) {
    line.clear();
    bool any = false;
    for (;;) {
        // At the end of input a partial last line without "\n" is still returned with 1, 0 means
        // nothing was left, and -1 reports a failed read.
        if (pos_ >= len_ && (at_end_ || !fill())) {
            if (failed_) return -1;
            return any ? 1 : 0;
        }
        any = true;
        const char* start = buffer_.data() + pos_;
        size_t avail = len_ - pos_;
        const void* nl = std::memchr(start, '\n', avail);
        size_t take = nl ? static_cast<size_t>(static_cast<const char*>(nl) - start) : avail;
        // A record longer than kMaxRecordBytes fails the whole source instead of growing the line
        // without bound.
        if (line.size() + take > kMaxRecordBytes) {
            failed_ = true;
            return -1;
        }
        line.append(start, take);
        pos_ += take;
        if (nl) {
            ++pos_;
            // The newline is consumed but not stored, and a "\r" before it is dropped, so CRLF
            // files read like LF files.
            if (!line.empty() && line.back() == '\r') line.pop_back();
            return 1;
        }
    }
}

void DataFileSource::split(const std::string& line, std::vector<std::string>& fields) const {
    const char* p = line.data();
    size_t n = line.size(), at = 0;
    for (size_t f = 0; f < layout_.fields.size(); ++f) {
        const FieldLayout& fl = layout_.fields[f];
        size_t len;
        size_t skip = 0;
        if (fl.width > 0) {
            // Fixed-width fields take at most the bytes left, so a short line gives short or empty
            // trailing fields.
            len = std::min(static_cast<size_t>(fl.width), n - at);
        } else {
            const void* sep = std::memchr(p + at, fl.separator, n - at);
            len = sep ? static_cast<size_t>(static_cast<const char*>(sep) - (p + at)) : n - at;
            // Separated fields consume their separator; the last field without one takes the rest
            // of the line.
            skip = sep ? 1 : 0;
        }
        store_field(fields[f], p + at, len, fl.escapes);
        at += len + skip;
    }
}

bool DataFileSource::next(std::vector<std::string>& fields) {
    fields.resize(columns_.size());
    while (!done_) {
        // layout_.last counts physical lines, header lines included, and 0 or less means no limit.
        if (layout_.last > 0 && line_no_ >= layout_.last) break;
        int64_t start = position();
        // end_ is compared with the byte offset where the line starts, so a line starting exactly
        // at end_ is still read.
        if (end_ >= 0 && start > end_) break;
        int rc = read_line(line_);
        if (rc <= 0) break;
        ++line_no_;
        // The first layout_.skip lines are headers; since seek() sets line_no_, they are skipped
        // only when reading starts before them.
        if (line_no_ <= layout_.skip) continue;
        if (skip_first_) {
            skip_first_ = false;
            continue;
        }
        split(line_, fields);
        // The ROWID of a data-file row is the byte offset where its line starts, which seek()
        // accepts back.
        fields.back() = std::to_string(start);
        return true;
    }
    // Once done_ is set, later calls return false until seek() clears it.
    done_ = true;
    return false;
}

bool DataFileSource::seek(int64_t offset) {
    if (offset < 0 || ::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) < 0) return false;
    // The line number at the new place keeps the skip count and the last
    // line meaningful: count the line ends before it.
    long lines = 0;
    int64_t done = 0;
    while (done < offset) {
        size_t want = static_cast<size_t>(std::min<int64_t>(offset - done, static_cast<int64_t>(buffer_.size())));
        // pread reads from the start of the file without moving the descriptor's position, which
        // lseek has already set to offset.
        ssize_t n = ::pread(fd_, buffer_.data(), want, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        for (const char* p = buffer_.data(), *e = p + n; (p = static_cast<const char*>(std::memchr(p, '\n', e - p)));
             ++p)
            ++lines;
        done += n;
    }
    // The number of "\n" bytes before offset is the count of lines already passed, so the header
    // skip and the last-line limit still hold after the jump.
    line_no_ = lines;
    buffer_offset_ = offset;
    // Dropping the buffer makes the next read_line() start exactly at offset.
    pos_ = len_ = 0;
    at_end_ = false;
    done_ = false;
    failed_ = false;
    skip_first_ = false;
    return true;
}

void DataFileSource::set_range(int64_t start, bool exclusive_start, int64_t end) {
    end_ = end;
    // The first line is skipped for an exclusive start only when the seek succeeded; end_ is set
    // either way.
    if (start >= 0 && seek(start)) skip_first_ = exclusive_start;
}

// ---------------------------------------------------------------------------
// Directories

std::unique_ptr<TableSource> list_directory(const std::string& path, bool names_only) {
    std::string dir = path;
    // Accept the native separator and "\" at the end alike.
    while (dir.size() > 1 && (dir.back() == '/' || dir.back() == '\\')) dir.pop_back();
    if (dir == "\\") dir = "/";
    DIR* d = ::opendir(dir.c_str());
    if (!d) return nullptr;
    std::vector<std::string> names;
    while (struct dirent* e = ::readdir(d)) {
        // In names-only listings every name starting with "." is left out, "." and ".." included;
        // full listings keep them.
        if (names_only && e->d_name[0] == '.') continue;
        names.emplace_back(e->d_name);
    }
    ::closedir(d);
    // Listings come in name order whatever order the file system keeps.
    std::sort(names.begin(), names.end());

    std::vector<std::vector<std::string>> rows;
    rows.reserve(names.size());
    std::string base = dir == "/" ? dir : dir + "/";
    for (std::string& name : names) {
        if (names_only) {
            rows.push_back({std::move(name), "", "", "", ""});
            continue;
        }
        struct stat st;
        std::string full = base + name;
        // lstat is tried when stat fails, so a link whose target is gone is still listed; an entry
        // neither call can read is left out.
        if (::stat(full.c_str(), &st) != 0 && ::lstat(full.c_str(), &st) != 0) continue;  // gone meanwhile
        struct tm tm_local;
        time_t t = st.st_mtime;
        if (!::localtime_r(&t, &tm_local)) std::memset(&tm_local, 0, sizeof tm_local);
        char size[32], date[32], time_text[32];
        std::snprintf(size, sizeof size, "%llu", static_cast<unsigned long long>(st.st_size));
        // DATE is written as eight digits year, month, day and TIME as six digits hour, minute,
        // second, in local time, all zero if the time cannot be converted.
        std::snprintf(date, sizeof date, "%4.4d%2.2d%2.2d", tm_local.tm_year + 1900, tm_local.tm_mon + 1,
                      tm_local.tm_mday);
        std::snprintf(time_text, sizeof time_text, "%2.2d%2.2d%2.2d", tm_local.tm_hour, tm_local.tm_min,
                      tm_local.tm_sec);
        // ATTR is "d" for directories and empty otherwise; a link is described by its target when
        // stat succeeded.
        rows.push_back({std::move(name), size, date, time_text, S_ISDIR(st.st_mode) ? "d" : ""});
    }
    return std::make_unique<TableSource>(std::vector<std::string>{"NAME", "SIZE", "DATE", "TIME", "ATTR"},
                                         std::move(rows));
}

}  // namespace ox::stock::sql
