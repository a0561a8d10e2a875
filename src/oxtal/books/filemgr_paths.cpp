// filemgr_paths.cpp - path handling of the file manager: normalising,
// placement under a binary or message root, the search path of a request
// and the enumeration of candidate pairs.
#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstring>

#include "books/book.h"
#include "books/filemgr.h"
#include "vm/vm.h"

namespace ox {

namespace {

// Bytes that begin a two-byte character in path texts.
bool is_lead_byte(unsigned char c) { return (c >= 0x81 && c <= 0x97) || (c >= 0xE0 && c <= 0xFC); }

// Both '/' and '\' count as separators on every platform, so paths written either way split the
// same.
bool is_separator(char c) { return c == '/' || c == '\\'; }

// Only an ASCII letter followed by ':' counts as a drive, so "C:" does but "1:" does not.
bool has_drive(std::string_view p) {
    return p.size() >= 2 && p[1] == ':' && ((p[0] >= 'A' && p[0] <= 'Z') || (p[0] >= 'a' && p[0] <= 'z'));
}

bool ends_with(const std::string& s, const char* suffix) {
    size_t n = std::strlen(suffix);
    return s.size() >= n && s.compare(s.size() - n, n, suffix) == 0;
}

// Falls back to "/" when getcwd fails, for example when the working directory is longer than
// PATH_MAX, so relative paths still get a root.
std::string current_directory() {
    char buf[PATH_MAX];
    return ::getcwd(buf, sizeof buf) ? std::string(buf) : std::string("/");
}

}  // namespace

// Only the text after the last dot is compared, and the comparison is case-sensitive: "page.htm"
// is a template, while "page.HTM", "a.htm.bak" and a name without a dot are scripts.
int source_kind(const char* name) {
    const char* dot = name ? std::strrchr(name, '.') : nullptr;
    if (!dot) return SourceScript;
    for (const char* ext : {".html", ".htm", ".rht", ".vht"})
        if (std::strcmp(dot, ext) == 0) return SourceTemplate;
    return SourceScript;
}

// Relative paths are joined to the working directory first. ".." drops the previous component and
// is ignored at the root, so with cwd "/home/u" the path "a/../b" gives "/home/u/b", and "/../x"
// gives "/x". With separator '~', "C:\d\f" gives "C~~d~f", because the drive colon becomes the
// separator; with '/' it gives "C:/d/f".
bool normalized(std::string_view path, std::string* out, char separator) {
    std::string full;
    if (path.empty() || !(is_separator(path[0]) || has_drive(path))) {
        full = current_directory();
        full += '/';
    }
    full.append(path);

    // Prefix: a drive ("C:") and the root separator.
    std::string result;
    size_t i = 0;
    if (has_drive(full)) {
        result += full[0];
        result += (separator == '/' || separator == '\\') ? ':' : separator;
        i = 2;
    }

    // Components, with the second byte of a two-byte character kept inside
    // its component whatever its value.
    std::vector<std::string_view> parts;
    while (i < full.size()) {
        while (i < full.size() && is_separator(full[i])) ++i;
        size_t start = i;
        while (i < full.size() && !is_separator(full[i])) {
            // A lead byte takes the byte after it into the component even when that byte is '\'
            // (0x5C), so a two-byte name is never split there.
            if (is_lead_byte(static_cast<unsigned char>(full[i])) && i + 1 < full.size()) ++i;
            ++i;
        }
        std::string_view part(full.data() + start, i - start);
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            if (!parts.empty()) parts.pop_back();
            continue;
        }
        parts.push_back(part);
    }
    // When every component cancels out, the result is the bare root ("/" or "C:/").
    if (parts.empty()) result += separator;
    for (std::string_view part : parts) {
        result += separator;
        result.append(part);
    }
    // kPathMax counts the terminator, so the text itself must stay one byte shorter.
    if (result.size() >= kPathMax) return false;
    *out = std::move(result);
    return true;
}

int normalize_path(char* path, size_t size, char separator) {
    if (!path) return -1;
    std::string result;
    // The path is left untouched unless the result and its terminator fit in `size`.
    if (!normalized(path, &result, separator) || result.size() >= size) return -1;
    std::memcpy(path, result.c_str(), result.size() + 1);
    return 0;
}

int make_parent_dirs(const char* path) {
    if (!path) return -1;
    std::string dirs(path);
    size_t cut = dirs.find_last_of("/\\");
    // A bare file name, or a file directly under the root, has no directory to create.
    if (cut == std::string::npos || cut == 0) return 0;
    dirs.resize(cut);
    // Every prefix that ends just before a separator, and the whole directory, is created in turn:
    // for "/a/b/f" that is "/a", then "/a/b". A bare drive prefix is skipped. Repeated separators
    // only yield EEXIST.
    for (size_t i = 1; i <= dirs.size(); ++i) {
        if (i < dirs.size() && !is_separator(dirs[i])) continue;
        std::string step = dirs.substr(0, i);
        if (step.size() == 2 && has_drive(step)) continue;
        if (::mkdir(step.c_str(), 0777) != 0 && errno != EEXIST) return -1;
    }
    struct stat st;
    // EEXIST is also reported when a regular file is in the way, so the final stat makes sure the
    // last step really is a directory.
    return ::stat(dirs.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? 0 : -1;
}

bool root_is_local(const char* root) {
    return !root || std::strcmp(root, "HIDDEN") == 0 || std::strcmp(root, "CURRENT") == 0;
}

// Examples with source "/src/a.ryx": HIDDEN with ".ryxbin" gives "/src/.ryxbin/a.ryx", and CURRENT
// gives the path unchanged. Root "/bin" normalises with '~' and gives "/bin/~src~a.ryx", so
// sources from different directories never share a placed name. HIDDEN and CURRENT do not
// normalise the path themselves.
bool placed_path(const char* path, const char* root, const char* hidden_dir, std::string* out) {
    if (!path) return false;
    std::string result;
    if (!root || std::strcmp(root, "HIDDEN") == 0) {
        std::string p(path);
        size_t cut = p.find_last_of("/\\");
        result = cut == std::string::npos ? std::string(hidden_dir) + "/" + p
                                          : p.substr(0, cut + 1) + hidden_dir + "/" + p.substr(cut + 1);
    } else if (std::strcmp(root, "CURRENT") == 0) {
        result = path;
    } else {
        std::string flat;
        if (!normalized(path, &flat, '~')) return false;
        // The flattened path starts with the root's '~'; the root directory
        // supplies the separator in front of it.
        result = root;
        if (result.empty() || !is_separator(result.back())) result += '/';
        result += flat;
    }
    if (result.size() >= kPathMax) return false;
    *out = std::move(result);
    return true;
}

bool image_location(const char* source_path, const char* root, std::string* out) {
    std::string placed;
    if (!placed_path(source_path, root, ".ryxbin", &placed)) return false;
    // A ".ryx" source loses its extension ("/src/a.ryx" becomes ".../a.ryb"); any other keeps it
    // ("page.html" becomes "page.html.ryb"). The length is checked again because appending can
    // cross the limit.
    if (ends_with(placed, ".ryx")) placed.resize(placed.size() - 4);
    placed += ".ryb";
    if (placed.size() >= kPathMax) return false;
    *out = std::move(placed);
    return true;
}

std::vector<std::string> request_search_path(const VM* vm, const char* configured) {
    std::vector<std::string> dirs;
    const Book* current = vm ? vm->book : nullptr;
    // A book compiled from source is searched from its source's directory; otherwise the image's
    // directory is used.
    const char* own = current ? (current->source_path ? current->source_path : current->image_path) : nullptr;
    if (own) {
        std::string p(own);
        size_t cut = p.rfind('/');
        if (cut == std::string::npos) cut = p.rfind('\\');
        // '\' is only looked for when the path has no '/'. A file directly under the root
        // ("/a.ryx") yields "/" rather than an empty directory.
        if (cut != std::string::npos) dirs.push_back(p.substr(0, cut == 0 ? 1 : cut));
    }
    dirs.emplace_back(".");
    if (configured) {
        std::string_view list(configured);
        // Empty elements are skipped: "x;;y;" gives "x" and "y". Entries are neither normalised
        // nor de-duplicated here.
        while (!list.empty()) {
            size_t semi = list.find(';');
            std::string_view element = list.substr(0, semi);
            if (!element.empty()) dirs.emplace_back(element);
            if (semi == std::string_view::npos) break;
            list.remove_prefix(semi + 1);
        }
    }
    return dirs;
}

int for_each_candidate(const std::vector<std::string>& search_path, const char* name, const char* binary_root,
                       unsigned wants, CandidateVisitor visit, void* data) {
    if (!name || !*name) return 0;
    // A name starting with a separator, or with ':' as its second character, bypasses the search
    // path. name[1] is at worst the terminator, since the name is non-empty.
    bool absolute = is_separator(name[0]) || name[1] == ':';
    auto one = [&](const std::string& joined) {
        std::string source, image;
        // A candidate whose path is too long, or whose image path cannot be placed, is skipped (0)
        // instead of ending the search.
        if (!normalized(joined, &source)) return 0;
        if ((wants & WantImage) && !image_location(source.c_str(), binary_root, &image)) return 0;
        return visit((wants & WantSource) ? source.c_str() : nullptr, (wants & WantImage) ? image.c_str() : nullptr,
                     data);
    };
    if (absolute) return one(name);
    for (const std::string& dir : search_path) {
        std::string joined = dir;
        // An empty directory leaves the name relative, so normalising then resolves it against the
        // working directory.
        if (!joined.empty() && !is_separator(joined.back())) joined += '/';
        joined += name;
        if (int rc = one(joined)) return rc;
    }
    return 0;
}

// Only regular files count as present: a directory cannot be read as a book,
// and a device or pipe may never end (/dev/zero) or block the open until a
// writer appears, so treating one as a source would hang the run.
bool file_mod_time(const char* path, struct timespec* out) {
    struct stat st;
    if (!path || ::stat(path, &st) != 0 || !S_ISREG(st.st_mode)) return false;
    // With a null `out` the call only tests that a regular file is present.
    if (out) *out = st.st_mtim;
    return true;
}

bool time_later(const struct timespec& a, const struct timespec& b) {
    // Nanoseconds decide only when the seconds are equal, and equal times are not "later".
    return a.tv_sec != b.tv_sec ? a.tv_sec > b.tv_sec : a.tv_nsec > b.tv_nsec;
}

}  // namespace ox
