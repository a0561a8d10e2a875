// fncmsg.cpp - the default library's message log browsing.
//
// A message log is a text file that some other program keeps appending to,
// one message a line. A structured line has six parts separated by "?":
//
//     unused ? part1 ? code ? part3 ? part4 ? message text
//
// and the code is cut by position into bytes 1-2, 3-7 and 8. The browser
// keeps only an index in memory: per message the offset of its line and, per
// field, the number of its value in a table of distinct values. Texts are
// read back from the file when a message is shown or searched, so a log of
// any size costs 32 bytes a message, and refreshing reads only what was
// appended since the last refresh.
#include "stocklib/fncmsg.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <vector>

namespace ox::stock {

namespace {

// Bytes read for one line; a longer line is split into several messages.
constexpr size_t kLineMax = 1023;
// Longest remembered search text.
constexpr size_t kSearchMax = 1023;
// The index addresses messages by 24 bits.
constexpr uint32_t kMaxMessages = 1u << 24;
constexpr uint32_t kBlockSize = 256;

enum TableId : int { kCodeHead = 0, kCodeBody = 1, kCodeTail = 2, kPart3 = 3, kPart4 = 4, kPart1 = 5, kTables = 6 };

// ---------------------------------------------------------------------------
// Tables of distinct values

// Distinct texts numbered in order of first appearance: one text arena and an
// open-addressing hash of numbers, so that a million values stay cheap.
class ValueTable {
public:
    int size() const { return static_cast<int>(starts_.size()) - 1; }

    std::string_view at(int i) const {
        return std::string_view(arena_).substr(starts_[i], starts_[i + 1] - starts_[i]);
    }

    int find(std::string_view key) const {
        if (slots_.empty()) return -1;
        size_t mask = slots_.size() - 1;
        for (size_t s = hash(key) & mask;; s = (s + 1) & mask) {
            int32_t i = slots_[s];
            if (i < 0) return -1;
            if (at(i) == key) return i;
        }
    }

    int add(std::string_view key) {
        if (int i = find(key); i >= 0) return i;
        if ((size() + 1) * 2 > static_cast<int>(slots_.size())) grow();
        int i = size();
        arena_.append(key);
        starts_.push_back(arena_.size());
        place(i);
        return i;
    }

private:
    static size_t hash(std::string_view s) {
        uint64_t h = 1469598103934665603ull;  // FNV-1a
        for (unsigned char ch : s) h = (h ^ ch) * 1099511628211ull;
        return static_cast<size_t>(h ^ (h >> 29));
    }

    void place(int i) {
        size_t mask = slots_.size() - 1;
        size_t s = hash(at(i)) & mask;
        while (slots_[s] >= 0) s = (s + 1) & mask;
        slots_[s] = i;
    }

    void grow() {
        slots_.assign(slots_.empty() ? 16 : slots_.size() * 2, -1);
        for (int i = 0; i < size(); ++i) place(i);
    }

    std::string arena_;
    std::vector<size_t> starts_{0};
    std::vector<int32_t> slots_;
};

// In pairing mode a table-3 value is part 3 and part 4 joined by a zero
// byte (a text never holds one: lines are cut at the first).
constexpr char kPairMark = '\0';

std::string_view pair_first(std::string_view pair) { return pair.substr(0, pair.find(kPairMark)); }

// ---------------------------------------------------------------------------
// Lines

// A line's parts. Unstructured lines (fewer than five "?") only have a text.
struct Fields {
    bool structured = false;
    std::string_view part[5];
    std::string_view text;
};

// The content of a line as read: without its line end, and cut at a zero byte.
std::string_view line_content(std::string_view chunk) {
    if (!chunk.empty() && chunk.back() == '\n') chunk.remove_suffix(1);
    if (!chunk.empty() && chunk.back() == '\r') chunk.remove_suffix(1);
    return chunk.substr(0, chunk.find('\0'));
}

Fields split_line(std::string_view line) {
    Fields f;
    size_t from = 0;
    for (int k = 0; k < 5; ++k) {
        size_t q = line.find('?', from);
        if (q == std::string_view::npos) {
            f.text = line;
            return f;
        }
        f.part[k] = line.substr(from, q - from);
        from = q + 1;
    }
    f.structured = true;
    f.text = line.substr(from);
    return f;
}

// A field's value; empty means none.
void field_values(const Fields& f, bool pairing, std::string_view out[kTables], std::string* pair) {
    for (int t = 0; t < kTables; ++t) out[t] = {};
    if (!f.structured) return;
    std::string_view code = f.part[2];
    out[kCodeHead] = code.substr(0, 2);
    if (code.size() > 2) out[kCodeBody] = code.substr(2, 5);
    if (code.size() > 7) out[kCodeTail] = code.substr(7, 1);
    out[kPart3] = f.part[3];
    out[kPart4] = f.part[4];
    out[kPart1] = f.part[1];
    if (pairing && !f.part[3].empty()) {
        pair->assign(f.part[3]);
        pair->push_back(kPairMark);
        pair->append(f.part[4]);
        out[kPart3] = *pair;
    }
}

// Reads the lines of a file through a window. A scan (refresh, search) uses
// a wide window that both forward and backward steps keep hitting; showing one
// message reads just its line.
class LineReader {
public:
    enum Use { kOneLine, kScan };

    LineReader(int fd, Use use)
        : fd_(fd),
          size_(use == kScan ? 256 * 1024 : kLineMax),
          align_(use == kScan ? 64 * 1024 : 1),
          buf_(new char[size_]) {}

    // The chunk at off: up to kLineMax bytes, ending after the first "\n";
    // empty at the end of the file. False on a read error.
    bool chunk_at(uint64_t off, std::string_view* out) {
        for (int attempt = 0; attempt < 2; ++attempt) {
            if (off >= start_ && off <= start_ + len_) {
                std::string_view avail(buf_.get() + (off - start_), static_cast<size_t>(start_ + len_ - off));
                std::string_view head = avail.substr(0, kLineMax);
                size_t nl = head.find('\n');
                if (nl != std::string_view::npos) {
                    *out = head.substr(0, nl + 1);
                    return true;
                }
                if (head.size() == kLineMax || at_end_) {
                    *out = head;
                    return true;
                }
            }
            if (!load(off)) return false;
        }
        *out = {};
        return true;
    }

private:
    bool load(uint64_t off) {
        start_ = off - off % align_;
        len_ = 0;
        at_end_ = false;
        while (len_ < size_) {
            ssize_t r = pread(fd_, buf_.get() + len_, size_ - len_, static_cast<off_t>(start_ + len_));
            if (r < 0 && errno == EINTR) continue;
            if (r < 0) return false;
            if (r == 0) {
                at_end_ = true;
                break;
            }
            len_ += static_cast<size_t>(r);
        }
        return true;
    }

    int fd_;
    size_t size_;
    uint64_t align_;
    std::unique_ptr<char[]> buf_;  // not cleared: only what was read is looked at
    uint64_t start_ = 0;
    size_t len_ = 0;
    bool at_end_ = false;
};

// A file opened for one operation.
class LogFile {
public:
    explicit LogFile(const std::string& path) {
        // O_NONBLOCK: a path that turned into a pipe must not hang the open
        fd_ = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        struct stat st;
        if (fd_ >= 0 && (fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode))) {
            close(fd_);
            fd_ = -1;
        }
        if (fd_ >= 0) size_ = static_cast<uint64_t>(st.st_size);
    }
    ~LogFile() {
        if (fd_ >= 0) close(fd_);
    }
    LogFile(const LogFile&) = delete;
    LogFile& operator=(const LogFile&) = delete;

    bool ok() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    uint64_t size() const { return size_; }

private:
    int fd_ = -1;
    uint64_t size_ = 0;
};

// ---------------------------------------------------------------------------
// Open logs

struct Entry {
    uint64_t offset;
    int32_t value[kTables];  // -1: none
};

struct MsgLog {
    std::string path;
    bool pairing = false;
    ValueTable tables[kTables];
    std::vector<int32_t> filters[kTables];
    std::string search;
    std::vector<std::unique_ptr<Entry[]>> blocks;
    uint32_t count = 0;
    uint64_t end = 0;        // where the next refresh reads on
    bool tail_open = false;  // the last message is a line still without its end

    Entry& at(uint32_t n) { return blocks[n / kBlockSize][n % kBlockSize]; }

    bool matches(const Entry& e) const {
        for (int t = 0; t < kTables; ++t) {
            const std::vector<int32_t>& list = filters[t];
            if (list.empty()) continue;
            int32_t v = e.value[t];
            if (v < 0) return false;
            bool found = false;
            for (int32_t want : list) found |= want == v;
            if (!found) return false;
        }
        return true;
    }
};

std::vector<std::unique_ptr<MsgLog>>& open_logs() {
    static std::vector<std::unique_ptr<MsgLog>> logs;
    return logs;
}

MsgLog* log_of(int handle) {
    auto& logs = open_logs();
    return handle >= 0 && handle < static_cast<int>(logs.size()) ? logs[handle].get() : nullptr;
}

// Indexes the line at *pos as message log.count and moves *pos past it;
// *at_end tells that there was none. False on a read error or a full index.
bool index_line(MsgLog& log, LineReader& reader, uint64_t* pos, bool* at_end, std::string& pair) {
    std::string_view chunk;
    if (!reader.chunk_at(*pos, &chunk)) return false;
    *at_end = chunk.empty();
    if (*at_end) return true;
    if (log.count >= kMaxMessages) return false;
    if (log.count % kBlockSize == 0 && log.count / kBlockSize >= log.blocks.size()) {
        Entry* block = new (std::nothrow) Entry[kBlockSize];
        if (!block) return false;
        log.blocks.emplace_back(block);
    }
    std::string_view values[kTables];
    field_values(split_line(line_content(chunk)), log.pairing, values, &pair);
    Entry& e = log.at(log.count);
    e.offset = *pos;
    for (int t = 0; t < kTables; ++t) e.value[t] = values[t].empty() ? -1 : log.tables[t].add(values[t]);
    ++log.count;
    *pos += chunk.size();
    log.end = *pos;
    log.tail_open = chunk.back() != '\n' && chunk.size() < kLineMax;
    return true;
}

// Indexes the lines from the last refresh on. False when the file cannot be
// read, has become shorter than what is indexed, or the index or the heap is
// full (what was indexed until then stays).
bool refresh(MsgLog& log) {
    LogFile file(log.path);
    if (!file.ok() || file.size() < log.end) return false;
    uint64_t pos = log.end;
    const uint32_t before = log.count;
    const bool reread_tail = log.tail_open;
    if (reread_tail) {  // read the unfinished last line again, whole this time
        --log.count;
        pos = log.at(log.count).offset;
        log.tail_open = false;
    }
    LineReader reader(file.fd(), LineReader::kScan);
    std::string pair;
    bool ok = true, at_end = false;
    try {
        while (ok && !at_end) ok = index_line(log, reader, &pos, &at_end, pair);
    } catch (const std::bad_alloc&) {
        ok = false;
    }
    if (reread_tail && log.count < before) {  // failed before the line was indexed again
        log.count = before;
        log.tail_open = true;
    }
    return ok;
}

// The line of message n, read back from the file. False on a read error.
bool message_line(LineReader& reader, MsgLog& log, uint32_t n, std::string_view* line) {
    std::string_view chunk;
    if (!reader.chunk_at(log.at(n).offset, &chunk)) return false;
    *line = line_content(chunk);
    return true;
}

// The handle argument i as an open log, or null.
MsgLog* log_arg(Call& c, int i) {
    int handle;
    if (arg_int(c, i, &handle)) return nullptr;
    return log_of(handle);
}

}  // namespace

void msglogs_reset() { open_logs().clear(); }

// ---------------------------------------------------------------------------
// Functions

void fn_con_open(Call& c) {
    const char* path;
    Value* handle;
    int mode = 0;
    if (arg_text(c, 0, &path) || arg_value(c, 1, &handle)) return result_int(c, -1, kStInvalidArgument);
    if (has_arg(c, 2)) arg_int(c, 2, &mode);
    if (!LogFile(path).ok()) return result_int(c, -1, kStInvalidArgument);
    auto log = std::make_unique<MsgLog>();
    log->path = path;
    log->pairing = mode != 0;
    auto& logs = open_logs();
    logs.push_back(std::move(log));
    c.ops()->set_int(handle, static_cast<int>(logs.size() - 1));
    result_int(c, 0);
}

void fn_con_refresh(Call& c) {
    MsgLog* log = log_arg(c, 0);
    if (!log) return result_int(c, -1, kStInvalidArgument);
    bool ok = refresh(*log);  // a full heap ends the refresh, not the program
    result_int(c, ok ? 0 : -1, ok ? kStOk : kStInvalidArgument);
}

void fn_con_get_param(Call& c) {
    int table, index;
    Value* out;
    if (!has_arg(c, 0) || arg_int(c, 1, &table) || arg_int(c, 2, &index) || arg_value(c, 3, &out))
        return result_int(c, -1, kStInvalidArgument);
    MsgLog* log = log_arg(c, 0);
    if (!log || table < 0 || table >= kTables || index < 0 || index >= log->tables[table].size()) {
        result_int(c, -1, kStInvalidArgument);
        return write_error_code_line(c, 1);
    }
    std::string_view v = log->tables[table].at(index);
    if (table == kPart3 && log->pairing) v = pair_first(v);
    c.ops()->set_string(out, std::string(v).c_str());
    result_int(c, 0);
}

void fn_con_select_param(Call& c) {
    int table;
    if (!has_arg(c, 0) || arg_int(c, 1, &table)) return result_int(c, -1, kStInvalidArgument);
    MsgLog* log = log_arg(c, 0);
    if (!log || table < 0 || table >= kTables) return result_int(c, -1, kStInvalidArgument);
    std::vector<int32_t>& list = log->filters[table];
    const char* text;
    if (arg_text(c, 2, &text)) {
        list.clear();
        return result_int(c, 0);
    }
    auto select = [&list](int32_t v) {
        for (int32_t have : list)
            if (have == v) return;
        list.push_back(v);
    };
    const ValueTable& values = log->tables[table];
    if (table == kPart3 && log->pairing) {
        const char* second;
        if (arg_text(c, 3, &second) == 0) {
            std::string pair = std::string(text) + kPairMark + second;
            select(values.find(pair));
        } else {  // part 3 alone: every pair it occurs in
            bool any = false;
            for (int i = 0; i < values.size(); ++i)
                if (pair_first(values.at(i)) == text) select(i), any = true;
            if (!any) select(-1);
        }
    } else {
        select(values.find(text));
    }
    result_int(c, 0);
}

void fn_con_get_mess(Call& c) {
    int direction, start;
    Value* vars[5];
    bool missing = !has_arg(c, 0) || arg_int(c, 1, &direction) || arg_int(c, 2, &start);
    for (int i = 0; i < 5 && !missing; ++i) missing = arg_value(c, 3 + i, &vars[i]) != 0;
    MsgLog* log = missing ? nullptr : log_arg(c, 0);
    if (!log || log->count == 0) return result_int(c, -1, kStInvalidArgument);

    int64_t n = log->count;
    int64_t i, step;
    if (direction == 1) {
        i = start < 0 ? 0 : int64_t{start} + 1;
        step = 1;
    } else {
        int64_t from = direction == 2 ? int64_t{start} - 1 : start;
        i = start < 0 ? n - 1 : std::min(from, n - 1);
        step = -1;
    }
    for (; i >= 0 && i < n; i += step)
        if (log->matches(log->at(static_cast<uint32_t>(i)))) break;
    if (i < 0 || i >= n) return result_int(c, -1, kStInvalidArgument);

    LogFile file(log->path);
    LineReader reader(file.fd(), LineReader::kOneLine);
    std::string_view line;
    if (!file.ok() || !message_line(reader, *log, static_cast<uint32_t>(i), &line)) {
        result_int(c, -1, kStInvalidArgument);
        return write_error_code_line(c, 1);
    }
    const Entry& e = log->at(static_cast<uint32_t>(i));
    auto value = [&](int t) {
        return e.value[t] < 0 ? std::string_view() : log->tables[t].at(e.value[t]);
    };
    std::string_view part3 = value(kPart3);
    if (log->pairing) part3 = pair_first(part3);
    char code[16];
    std::string head(value(kCodeHead)), body(value(kCodeBody)), tail(value(kCodeTail));
    std::snprintf(code, sizeof code, "%2.2s%5.5s%1.1s", head.c_str(), body.c_str(), tail.c_str());
    const ValueOps* ops = c.ops();
    ops->set_string(vars[0], std::string(value(kPart1)).c_str());
    ops->set_string(vars[1], code);
    ops->set_string(vars[2], part3.empty() ? "-" : std::string(part3).c_str());
    std::string_view part4 = value(kPart4);
    ops->set_string(vars[3], part4.empty() ? "-" : std::string(part4).c_str());
    ops->set_string(vars[4], std::string(split_line(line).text).c_str());
    result_int(c, static_cast<int>(i));
}

void fn_con_find_mess(Call& c) {
    int direction, start;
    if (!has_arg(c, 0) || arg_int(c, 1, &direction) || arg_int(c, 2, &start))
        return result_int(c, -1, kStInvalidArgument);
    MsgLog* log = log_arg(c, 0);
    if (!log) return result_int(c, -1, kStInvalidArgument);
    if (const char* text; arg_text(c, 3, &text) == 0) {
        // a longer text could only ever match by being cut, so it is refused
        if (std::strlen(text) > kSearchMax) return result_int(c, -1, kStInvalidArgument);
        log->search = text;
    }
    LogFile file(log->path);
    if (!file.ok()) return result_int(c, -1, kStOpenError);
    int64_t n = log->count;
    if (n == 0) return result_int(c, -1);
    int64_t begin, step;
    if (direction == 1) {
        begin = start < 0 || int64_t{start} + 1 >= n ? 0 : int64_t{start} + 1;
        step = 1;
    } else {
        begin = start <= 0 || start > n ? n - 1 : int64_t{start} - 1;
        step = n - 1;  // one back, modulo n
    }
    LineReader reader(file.fd(), LineReader::kScan);
    for (int64_t k = 0, i = begin; k < n; ++k, i = (i + step) % n) {
        if (!log->matches(log->at(static_cast<uint32_t>(i)))) continue;
        if (!log->search.empty()) {
            std::string_view line;
            if (!message_line(reader, *log, static_cast<uint32_t>(i), &line)) return result_int(c, -1, kStReadError);
            if (split_line(line).text.find(log->search) == std::string_view::npos) continue;
        }
        return result_int(c, static_cast<int>(i));
    }
    result_int(c, -1);
}

}  // namespace ox::stock
