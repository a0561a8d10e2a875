// fncsql_source.h - the row sources of a query: a text data file read by a
// record layout, a directory listing and a set of parallel arrays.
//
// Every source yields rows of texts, one per column, the last column always
// being "ROWID": the row's start offset in a data file, the row's number
// (from 0) in a listing or in arrays. A data file is streamed; listings and
// arrays are taken as a snapshot when the source is made, so a directory
// that changes while the rows are fetched does not disturb the query.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace ox::stock::sql {

// Longest line a data file may hold. A longer one ends the rows with a read
// error rather than being cut.
constexpr size_t kMaxRecordBytes = size_t{1} << 20;

// How one field of a data-file line is read.
struct FieldLayout {
    int32_t width = 0;  // > 0: fixed width in bytes; 0: runs to the separator
    char separator = 0;
    bool escapes = false;  // decode "\\", "\n", "\r", "\t"
};

struct FileLayout {
    std::vector<FieldLayout> fields;
    std::vector<std::string> names;  // upper case, one per field
    long skip = 0;                   // lines passed over at the start
    long last = 0;                   // last line read; 0: to the end
    bool set() const { return !fields.empty(); }
};

// Reads a layout argument: a positive number is a fixed width, another text
// gives the separator (first byte) and, with "\" as second byte, escapes.
bool parse_field_layout(const char* text, FieldLayout* out);

class RowSource {
public:
    virtual ~RowSource() = default;
    const std::vector<std::string>& columns() const { return columns_; }
    // The next row, one text per column. False at the end or on an error.
    virtual bool next(std::vector<std::string>& fields) = 0;
    // Restricts the rows to ROWIDs in [start, end]; start < 0 or end < 0
    // leaves that side open. exclusive_start skips the row at start.
    virtual void set_range(int64_t start, bool exclusive_start, int64_t end) = 0;
    // Set when reading stopped on an error (read failure, overlong line).
    bool failed() const { return failed_; }

protected:
    std::vector<std::string> columns_;
    bool failed_ = false;
};

// Rows held in memory: a directory listing or arrays.
class TableSource : public RowSource {
public:
    TableSource(std::vector<std::string> columns, std::vector<std::vector<std::string>> rows);
    bool next(std::vector<std::string>& fields) override;
    void set_range(int64_t start, bool exclusive_start, int64_t end) override;

private:
    std::vector<std::vector<std::string>> rows_;
    size_t next_ = 0;
    int64_t end_ = -1;
};

// A data file read line by line through its own buffer.
class DataFileSource : public RowSource {
public:
    // Opens the file; null when it cannot be opened or is a directory.
    static std::unique_ptr<DataFileSource> open(const char* path, const FileLayout& layout);
    ~DataFileSource() override;
    bool next(std::vector<std::string>& fields) override;
    void set_range(int64_t start, bool exclusive_start, int64_t end) override;

    // Offset of the next byte to read.
    int64_t position() const { return buffer_offset_ + static_cast<int64_t>(pos_); }
    // Moves to an offset; false when the file cannot be positioned there.
    bool seek(int64_t offset);

private:
    DataFileSource(int fd, const FileLayout& layout);
    bool fill();
    // 1: a line was read; 0: end of file; -1: error.
    int read_line(std::string& line);
    void split(const std::string& line, std::vector<std::string>& fields) const;

    int fd_;
    FileLayout layout_;
    std::vector<char> buffer_;
    size_t pos_ = 0, len_ = 0;
    int64_t buffer_offset_ = 0;  // file offset of buffer_[0]
    bool at_end_ = false;
    bool done_ = false;
    long line_no_ = 0;  // lines begun so far
    bool skip_first_ = false;
    int64_t end_ = -1;
    std::string line_;
};

// The listing of a directory: rows NAME, SIZE, DATE, TIME, ATTR. With
// names_only, entries beginning with "." are left out and only NAME is
// filled. Null when the directory cannot be read.
std::unique_ptr<TableSource> list_directory(const std::string& path, bool names_only);

}  // namespace ox::stock::sql
