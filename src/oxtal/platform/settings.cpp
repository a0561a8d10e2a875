// settings.cpp - the plain-text settings store (format in settings.h).
#include "platform/settings.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

namespace ox {
namespace {

// ---- names and paths ------------------------------------------------------------

char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// Key paths compare with both separators alike, repeated and outer
// separators ignored, and without regard to case.
std::string canonical_key(std::string_view key) {
    std::string out;
    out.reserve(key.size());
    for (char c : key) {
        if (c == '/' || c == '\\') {
            // A separator while out is still empty is dropped, and a separator right after another
            // adds nothing.
            if (!out.empty() && out.back() != '\\') out.push_back('\\');
        } else {
            out.push_back(upper(c));
        }
    }
    while (!out.empty() && out.back() == '\\') out.pop_back();
    // A key made only of separators and blanks ends up empty; parse_header and set both treat an
    // empty key as invalid.
    size_t first = out.find_first_not_of(" \t");
    if (first == std::string::npos) return {};
    return out.substr(first, out.find_last_not_of(" \t") - first + 1);
}

// Only ASCII letters change, so names differ only in letter case compare equal; blanks and
// separators are compared as written.
std::string canonical_name(std::string_view name) {
    std::string out(name);
    for (char& c : out) c = upper(c);
    return out;
}

// ---- reading a line ----------------------------------------------------------------

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// A position inside one line. peek gives '\0' past the end, so callers can test the next character
// without checking done first.
struct Cursor {
    std::string_view s;
    size_t i = 0;
    bool done() const { return i >= s.size(); }
    char peek() const { return done() ? '\0' : s[i]; }
    void skip_blanks() {
        while (!done() && is_blank(s[i])) ++i;
    }
    // Nothing but blanks or a comment left.
    bool at_end() {
        skip_blanks();
        // '#' and ';' open a comment, so text after a value must be blanks or a comment for the
        // line to be valid.
        return done() || s[i] == '#' || s[i] == ';';
    }
};

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A quoted string at the cursor; false when it is unterminated or holds a
// zero byte.
bool read_quoted(Cursor& c, std::string* out) {
    if (c.peek() != '"') return false;
    ++c.i;
    out->clear();
    while (!c.done()) {
        char ch = c.s[c.i++];
        if (ch == '"') return true;
        // A backslash that is the line's last character is kept as itself; the loop then ends
        // without a closing quote and the call fails.
        if (ch != '\\' || c.done()) {
            out->push_back(ch);
            continue;
        }
        char e = c.s[c.i];
        switch (e) {
        case '\\': out->push_back('\\'); ++c.i; break;
        case '"': out->push_back('"'); ++c.i; break;
        case 'n': out->push_back('\n'); ++c.i; break;
        case 'r': out->push_back('\r'); ++c.i; break;
        case 't': out->push_back('\t'); ++c.i; break;
        // "\x" needs exactly two hex digits: "\x41" gives 4*16+1 = 65. With fewer, the backslash
        // is kept and the 'x' is read next as a plain character.
        case 'x': {
            int hi = c.i + 1 < c.s.size() ? hex_digit(c.s[c.i + 1]) : -1;
            int lo = c.i + 2 < c.s.size() ? hex_digit(c.s[c.i + 2]) : -1;
            if (hi < 0 || lo < 0) {
                out->push_back('\\');  // not an escape: kept as written
                break;
            }
            // "\x00" fails the whole string, which keeps zero bytes out of every value read.
            if (hi == 0 && lo == 0) return false;
            out->push_back(static_cast<char>(hi * 16 + lo));
            c.i += 3;
            break;
        }
        // The character after an unknown escape is not consumed here, so the next pass reads it as
        // plain text.
        default: out->push_back('\\'); break;  // "C:\dir" reads as written
        }
    }
    return false;
}

bool is_bare_name_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
           c == '.';
}

// A 32-bit number: decimal with an optional sign, or 0x hex; values from
// 2^31 to 2^32-1 keep their bits, as a registry double word would.
bool read_number(Cursor& c, int32_t* out) {
    // The number word runs up to the first blank or comment character, so "12#x" reads as 12
    // followed by a comment.
    size_t start = c.i;
    while (!c.done() && !is_blank(c.s[c.i]) && c.s[c.i] != '#' && c.s[c.i] != ';') ++c.i;
    std::string word(c.s.substr(start, c.i - start));
    if (word.empty()) return false;
    const char* text = word.c_str();
    bool negative = *text == '-';
    if (*text == '-' || *text == '+') ++text;
    int base = 10;
    if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text += 2;
    }
    // Rejects an empty digit part and a second sign (e.g. "--5", "0x-5", "0x"), which strtoull
    // would otherwise accept or read as zero.
    if (!*text || *text == '-' || *text == '+' || *text == ' ') return false;
    errno = 0;
    char* end = nullptr;
    unsigned long long v = std::strtoull(text, &end, base);
    // errno catches values beyond 64 bits; a non-zero *end means a non-digit for the base, e.g.
    // "12a" in decimal.
    if (errno || *end) return false;
    if (negative) {
        // -2147483648 is the lowest value that fits in 32 bits, so its magnitude 2^31 is the
        // bound; "-0x10" gives -16.
        if (v > 2147483648ull) return false;
        *out = static_cast<int32_t>(-static_cast<long long>(v));
    } else {
        // 4294967295 passes and keeps its bits, so it is stored as -1.
        if (v > 0xFFFFFFFFull) return false;
        *out = static_cast<int32_t>(static_cast<uint32_t>(v));
    }
    return true;
}

// Blank, comment and malformed lines all come back as Other, so callers ignore them alike.
struct Line {
    enum Kind { Other, Header, Value } kind = Other;
    std::string key;   // Header: canonical key path
    std::string name;  // Value: name as written
    Setting value;
};

Line parse_header(Cursor& c) {
    Line bad;
    // The last ']' on the line closes the header, so a key may itself contain ']'; only blanks or
    // a comment may follow it.
    size_t close = c.s.rfind(']');
    if (close == std::string_view::npos || close <= c.i) return bad;
    Cursor rest{c.s, close + 1};
    if (!rest.at_end()) return bad;
    Line line;
    line.kind = Line::Header;
    // "[ a/b ] # note" gives the key "A\B"; "[ ]" canonicalises to empty and is rejected.
    line.key = canonical_key(c.s.substr(c.i + 1, close - c.i - 1));
    if (line.key.empty()) return bad;
    return line;
}

bool read_data(Cursor& c, SettingType type, Setting* value) {
    value->type = type;
    c.skip_blanks();
    switch (type) {
    case SettingType::String:
    case SettingType::Expand:
        // A quoted text must be followed only by blanks or a comment.
        if (c.peek() == '"') return read_quoted(c, &value->text) && c.at_end();
        {
            // An unquoted text is the rest of the line minus trailing blanks, so '#' and ';'
            // inside it belong to the value, not to a comment.
            std::string_view rest = c.s.substr(c.i);
            while (!rest.empty() && is_blank(rest.back())) rest.remove_suffix(1);
            value->text = std::string(rest);
            c.i = c.s.size();
        }
        return true;
    case SettingType::Number:
        return read_number(c, &value->number) && c.at_end();
    case SettingType::Multi:
        // Multi items are quoted strings up to the end or a comment; "multi" with nothing after it
        // gives an empty list.
        while (!c.at_end()) {
            std::string item;
            if (!read_quoted(c, &item)) return false;
            value->items.push_back(std::move(item));
        }
        return true;
    }
    // Reached only for a type outside the four listed.
    return false;
}

// Accepted grammar: a bare or quoted name, '=', a type word, then its data. The type word ends
// only at a blank and is matched case-insensitively at its exact length, so "string\"x\"" is
// malformed.
Line parse_line(std::string_view text) {
    Cursor c{text};
    c.skip_blanks();
    if (c.at_end()) return {};
    if (c.peek() == '[') return parse_header(c);

    Line line;
    if (c.peek() == '"') {
        if (!read_quoted(c, &line.name)) return {};
    } else {
        size_t start = c.i;
        while (!c.done() && is_bare_name_char(c.s[c.i])) ++c.i;
        // A line starting with a character that cannot open a bare name, such as '=', is
        // malformed.
        if (c.i == start) return {};
        line.name = std::string(text.substr(start, c.i - start));
    }
    c.skip_blanks();
    if (c.peek() != '=') return {};
    ++c.i;
    c.skip_blanks();
    size_t start = c.i;
    while (!c.done() && !is_blank(c.s[c.i])) ++c.i;
    std::string_view word = text.substr(start, c.i - start);
    SettingType type;
    if (word.size() == 6 && strncasecmp(word.data(), "string", 6) == 0) type = SettingType::String;
    else if (word.size() == 6 && strncasecmp(word.data(), "expand", 6) == 0) type = SettingType::Expand;
    else if (word.size() == 6 && strncasecmp(word.data(), "number", 6) == 0) type = SettingType::Number;
    else if (word.size() == 5 && strncasecmp(word.data(), "multi", 5) == 0) type = SettingType::Multi;
    else return {};
    if (!read_data(c, type, &line.value)) return {};
    line.kind = Line::Value;
    return line;
}

// ---- writing a line ------------------------------------------------------------------

void append_quoted(std::string* out, std::string_view text) {
    out->push_back('"');
    for (unsigned char ch : text) {
        switch (ch) {
        case '\\': *out += "\\\\"; break;
        case '"': *out += "\\\""; break;
        case '\n': *out += "\\n"; break;
        case '\r': *out += "\\r"; break;
        case '\t': *out += "\\t"; break;
        default:
            if (ch < 0x20 || ch == 0x7f) {
                char hex[5];
                std::snprintf(hex, sizeof hex, "\\x%02x", ch);
                *out += hex;
            } else {
                out->push_back(static_cast<char>(ch));
            }
        }
    }
    out->push_back('"');
}

std::string format_value_line(std::string_view name, const Setting& value) {
    std::string out;
    // A name is written bare only when non-empty and every character is bare-safe; "my name" is
    // quoted.
    bool bare = !name.empty();
    for (char c : name) bare = bare && is_bare_name_char(c);
    if (bare) out += name;
    else append_quoted(&out, name);
    switch (value.type) {
    case SettingType::String: out += " = string "; append_quoted(&out, value.text); break;
    case SettingType::Expand: out += " = expand "; append_quoted(&out, value.text); break;
    // Numbers are written in signed decimal, so a value read as 0xFFFFFFFF is written back as -1.
    case SettingType::Number: out += " = number " + std::to_string(value.number); break;
    case SettingType::Multi:
        out += " = multi";
        for (const std::string& item : value.items) {
            out += ' ';
            append_quoted(&out, item);
        }
        break;
    }
    return out;
}

// ---- the file ---------------------------------------------------------------------

enum class ReadStatus { Ok, Missing, Failed };

// Missing only when open reports ENOENT; every other failure is Failed, which set uses to refuse
// overwriting a file it could not read.
ReadStatus read_whole_file(const std::string& path, std::string* out) {
    out->clear();
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno == ENOENT ? ReadStatus::Missing : ReadStatus::Failed;
    char chunk[8192];
    for (;;) {
        ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            ::close(fd);
            return ReadStatus::Failed;
        }
        if (n == 0) break;
        out->append(chunk, static_cast<size_t>(n));
    }
    ::close(fd);
    return ReadStatus::Ok;
}

// "a\nb\n" gives {"a","b"} and "a\n\nb" gives {"a","","b"}; a '\r' before '\n' stays and counts as
// a blank. The views point into text, which must outlive them.
std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        size_t nl = text.find('\n');
        lines.push_back(text.substr(0, nl));
        text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    }
    return lines;
}

// Calls fn(line index, parsed line, canonical key of its section) for every
// value line, in file order. Value lines above the first header belong to
// no key and are skipped like malformed ones.
template <typename Fn>
void for_each_value(const std::vector<std::string_view>& lines, Fn fn) {
    // A header switches the section; in_section skips value lines above the first header.
    std::string section;
    bool in_section = false;
    for (size_t i = 0; i < lines.size(); ++i) {
        Line line = parse_line(lines[i]);
        if (line.kind == Line::Header) {
            section = line.key;
            in_section = true;
        } else if (line.kind == Line::Value && in_section) {
            fn(i, line, section);
        }
    }
}

bool write_all(int fd, const std::string& data) {
    size_t done = 0;
    while (done < data.size()) {
        ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        // A write of zero bytes counts as a failure so the loop cannot spin.
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// Replaces the file at path with data: a temporary file in the same
// directory, flushed to disk, renamed over the old one.
bool replace_file(const std::string& path, const std::string& data, mode_t mode) {
    // "/etc/x.conf" gives dir "/etc" and temp "/etc/.x.conf.XXXXXX"; "x.conf" gives "." and
    // ".x.conf.XXXXXX"; "/x" gives "/" and "/.x.XXXXXX". The temp file shares the directory so
    // rename stays within one file system.
    size_t slash = path.rfind('/');
    std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    std::string temp = (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + "." + base + ".XXXXXX";
    std::vector<char> name(temp.begin(), temp.end());
    name.push_back('\0');
    int fd = ::mkstemp(name.data());
    if (fd < 0) return false;
    // mkstemp creates the file readable by its owner alone, so the old file's mode is applied
    // before writing.
    bool ok = ::fchmod(fd, mode) == 0 && write_all(fd, data) && ::fsync(fd) == 0;
    // A failing close is an error too, since a delayed write error can surface there.
    ok = (::close(fd) == 0) && ok;
    if (ok) ok = ::rename(name.data(), path.c_str()) == 0;
    if (!ok) {
        ::unlink(name.data());
        return false;
    }
    // Syncing the directory makes the rename itself durable; its failure is ignored because the
    // new file is already in place.
    int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    return true;
}

// Holds an exclusive lock on PATH.lock for its lifetime.
class WriteLock {
public:
    // The lock sits on a separate file because the data file is replaced by rename: a lock on the
    // old file would not exclude a writer that opens the new one. flock waits for the lock and
    // retries after a signal.
    explicit WriteLock(const std::string& path) {
        fd_ = ::open((path + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        if (fd_ < 0) return;
        while (::flock(fd_, LOCK_EX) != 0) {
            if (errno != EINTR) {
                ::close(fd_);
                fd_ = -1;
                return;
            }
        }
    }
    ~WriteLock() {
        if (fd_ >= 0) ::close(fd_);
    }
    WriteLock(const WriteLock&) = delete;
    WriteLock& operator=(const WriteLock&) = delete;
    bool held() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

// The file a write must replace: a symbolic link is written through.
std::string write_target(const std::string& path) {
    char resolved[PATH_MAX];
    if (::realpath(path.c_str(), resolved)) return resolved;
    return path;
}

// ---- homes ------------------------------------------------------------------------

// Directories compare with '\' and '/' alike, repeated and trailing
// separators ignored, and without regard to case.
std::string canonical_dir(std::string_view dir) {
    std::string out;
    for (char c : dir) {
        if (c == '\\' || c == '/') {
            if (out.empty() || out.back() != '/') out.push_back('/');
        } else {
            out.push_back(upper(c));
        }
    }
    while (!out.empty() && out.back() == '/') out.pop_back();
    return out;
}

std::string resolved_dir(const std::string& dir) {
    char resolved[PATH_MAX];
    // Empty when the directory cannot be resolved (e.g. it does not exist); callers check for
    // that.
    return ::realpath(dir.c_str(), resolved) ? canonical_dir(resolved) : std::string();
}

// The installation directory of a module path: the directory of the file,
// which must be named bin, cut off as well. Empty when it has none.
std::optional<std::string> installation_dir(std::string_view module_path) {
    // "/opt/ulv/bin/oxtal" gives "/opt/ulv", with "bin" matched in any case. "bin/oxtal" has no
    // "/bin" suffix and gives nothing; "/bin/oxtal" gives the empty string.
    std::string path(module_path);
    for (char& c : path) c = c == '\\' ? '/' : c;
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return std::nullopt;
    std::string dir = path.substr(0, slash);
    if (dir.size() < 4 || strcasecmp(dir.c_str() + dir.size() - 4, "/bin") != 0) return std::nullopt;
    return dir.substr(0, dir.size() - 4);
}

// The key holding HOME_COUNTER; each home is its subkey HOME<n> with a ULV_HOME value.
constexpr const char* kHomesKey = "SOFTWARE\\Ulvane";
constexpr const char* kHomeKeyFormat = "SOFTWARE\\Ulvane\\HOME%u";
constexpr const char* kFallbackHomeKey = "SOFTWARE\\Ulvane\\Trellum\\3.x";

}  // namespace

// ---- Setting ----------------------------------------------------------------------

std::string Setting::as_text() const {
    switch (type) {
    case SettingType::String:
    case SettingType::Expand: return text;
    case SettingType::Number: return std::to_string(number);
    // A multi value answers with its first item only, empty when it has none.
    case SettingType::Multi: return items.empty() ? std::string() : items.front();
    }
    return {};
}

// ---- SettingsStore ------------------------------------------------------------------

std::optional<Setting> SettingsStore::get(std::string_view key, std::string_view name) const {
    std::string data;
    // Every call rereads the file; a missing or unreadable file means no value.
    if (read_whole_file(path_, &data) != ReadStatus::Ok) return std::nullopt;
    std::string want_key = canonical_key(key);
    std::string want_name = canonical_name(name);
    std::optional<Setting> found;
    for_each_value(split_lines(data), [&](size_t, Line& line, const std::string& section) {
        // A later line of the same key and name overwrites an earlier find, so the last one wins,
        // across repeated sections of the key too.
        if (section == want_key && canonical_name(line.name) == want_name) found = std::move(line.value);
    });
    return found;
}

// Names come in order of first appearance with the value of their last line, keeping the name as
// first written.
std::vector<NamedSetting> SettingsStore::values(std::string_view key) const {
    std::vector<NamedSetting> out;
    std::string data;
    if (read_whole_file(path_, &data) != ReadStatus::Ok) return out;
    std::string want_key = canonical_key(key);
    for_each_value(split_lines(data), [&](size_t, Line& line, const std::string& section) {
        if (section != want_key) return;
        std::string name = canonical_name(line.name);
        for (NamedSetting& entry : out) {
            if (canonical_name(entry.first) == name) {
                entry.second = std::move(line.value);
                return;
            }
        }
        out.emplace_back(std::move(line.name), std::move(line.value));
    });
    return out;
}

bool SettingsStore::set(std::string_view key, std::string_view name, const Setting& value) const {
    std::string want_key = canonical_key(key);
    // The key must be non-empty once canonical and free of line breaks and zero bytes, since a new
    // section writes it raw into a header line.
    if (want_key.empty() || key.find_first_of(std::string_view("\n\r\0", 3)) != std::string_view::npos) return false;
    if (value.type == SettingType::String || value.type == SettingType::Expand) {
        if (value.text.find('\0') != std::string::npos) return false;
    }
    // Zero bytes are refused because read_quoted rejects "\x00", so such a value could never be
    // read back. Items are checked whatever the type.
    if (name.find('\0') != std::string_view::npos) return false;
    for (const std::string& item : value.items) {
        if (item.find('\0') != std::string::npos) return false;
    }

    // Locking before the read keeps two writers' read-modify-write cycles from losing one change.
    WriteLock lock(path_);
    if (!lock.held()) return false;
    std::string target = write_target(path_);
    std::string data;
    ReadStatus status = read_whole_file(target, &data);
    if (status == ReadStatus::Failed) return false;  // never replace what we could not read
    mode_t mode = 0644;
    struct stat st;
    // The old file's permission bits carry over; a new file gets 0644, applied by fchmod without
    // the umask.
    if (status == ReadStatus::Ok && ::stat(target.c_str(), &st) == 0) mode = st.st_mode & 07777;

    std::vector<std::string_view> lines = split_lines(data);
    std::string want_name = canonical_name(name);
    std::string new_line = format_value_line(name, value);

    // The line to replace (the last one of that name wins on reading), or
    // the last header or value line of the key, after which to insert.
    long replace_at = -1;
    long insert_after = -1;
    {
        std::string section;
        for (size_t i = 0; i < lines.size(); ++i) {
            Line line = parse_line(lines[i]);
            if (line.kind == Line::Header) {
                section = line.key;
                if (section == want_key) insert_after = static_cast<long>(i);
            } else if (line.kind == Line::Value && section == want_key) {
                insert_after = static_cast<long>(i);
                if (canonical_name(line.name) == want_name) replace_at = static_cast<long>(i);
            }
        }
    }

    std::string out;
    out.reserve(data.size() + new_line.size() + key.size() + 8);
    for (size_t i = 0; i < lines.size(); ++i) {
        if (static_cast<long>(i) == replace_at) out += new_line;
        else out += lines[i];
        out += '\n';
        if (replace_at < 0 && static_cast<long>(i) == insert_after) out += new_line + "\n";
    }
    // With no section for the key, a new one goes at the end, after a blank line unless the output
    // is empty or already ends in one; the header uses the key as passed, not its canonical form.
    if (replace_at < 0 && insert_after < 0) {
        if (!out.empty() && !out.ends_with("\n\n")) out += '\n';
        out += '[';
        out += key;
        out += "]\n";
        out += new_line + "\n";
    }
    return replace_file(target, out, mode);
}

// Collects HOME_COUNTER and each HOME<n>'s ULV_HOME in one pass, then returns the lowest n below
// the counter whose ULV_HOME names the installation of module_path; -1 otherwise.
int SettingsStore::match_home(std::string_view module_path) const {
    std::optional<std::string> home = installation_dir(module_path);
    if (!home) return -1;
    std::string data;
    if (read_whole_file(path_, &data) != ReadStatus::Ok) return -1;

    std::optional<int32_t> counter;
    std::map<unsigned, std::string> homes;  // home number -> ULV_HOME
    std::string homes_key = canonical_key(kHomesKey);
    std::string prefix = homes_key + "\\HOME";
    for_each_value(split_lines(data), [&](size_t, Line& line, const std::string& section) {
        std::string name = canonical_name(line.name);
        if (section == homes_key && name == "HOME_COUNTER" && line.value.type == SettingType::Number) {
            counter = line.value.number;
        } else if (name == "ULV_HOME" && section.compare(0, prefix.size(), prefix) == 0) {
            // "HOME%u" never writes leading zeros or signs
            std::string digits = section.substr(prefix.size());
            // Only the form "HOME%u" produces counts: "HOME0" and "HOME12" pass, "HOME07" or
            // "HOME3\SUB" do not, and at most nine digits keep stoul within unsigned.
            bool plain = !digits.empty() && digits.size() <= 9 && (digits == "0" || digits[0] != '0');
            for (char c : digits) plain = plain && c >= '0' && c <= '9';
            if (!plain) return;
            unsigned n = static_cast<unsigned>(std::stoul(digits));
            // A later ULV_HOME that is not a string removes an earlier one, so the last line
            // decides.
            if (line.value.type == SettingType::String) homes[n] = line.value.text;
            else homes.erase(n);
        }
    });
    if (!counter) return -1;

    // The counter is taken as unsigned, so a negative counter such as -1 becomes 4294967295 and
    // admits every home.
    uint32_t count = static_cast<uint32_t>(*counter);
    std::string want = canonical_dir(*home);
    std::string want_resolved = resolved_dir(*home);
    for (const auto& [n, recorded] : homes) {
        // The map is ordered by number, so the first n at or past the counter ends the search.
        if (n >= count) break;
        if (recorded.empty()) continue;
        std::string have = canonical_dir(recorded);
        if (have == want) return static_cast<int>(n);
        // the same directory reached through a link (the short-name form
        // of a file system that has one)
        std::string have_resolved = resolved_dir(recorded);
        // Either side may be the one reached through a link: the recorded directory's resolved
        // form is compared with both the wanted form and the wanted resolved form.
        if (!have_resolved.empty() && (have_resolved == want || have_resolved == want_resolved))
            return static_cast<int>(n);
    }
    return -1;
}

// ---- the process's store ----------------------------------------------------------

std::string settings_path() {
    // A set, non-empty variable wins; otherwise the built-in default path is used.
    const char* env = std::getenv(kSettingsPathVariable);
    return (env && *env) ? std::string(env) : std::string(kDefaultSettingsPath);
}

// Each call builds a store from the path at that moment, so a change of the variable counts from
// the next call.
SettingsStore process_settings() { return SettingsStore(settings_path()); }

}  // namespace ox
