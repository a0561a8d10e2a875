// filemgr.h - the file manager: from a program name to a loaded book.
//
// It searches the program file along the search path of a request, decides
// whether the compiled image beside the source (or under a binary root) is
// current, loads the image or compiles the source and writes a new image,
// and keeps the loaded books in the book registry behind a bounded cache.
//
// Images, compile listings (.err) and compiled message files are written
// through a memory stream, which replaces the file in one rename: a process
// that starts while another one writes sees the old file or the new one,
// never a half-written one.
//
// The compiler sits above this module, so it is reached through a seam the
// run driver installs (set_source_compiler); without one every compile fails.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ox {

struct Book;
struct BookRegistry;
struct VM;

// Longest path the file manager handles, terminator included.
constexpr size_t kPathMax = 512;

// Cache size before the oldest evictable book makes room.
constexpr int kBookCacheSize = 256;

enum SourceKind : int {
    SourceScript = 0,
    SourceTemplate = 1,
};

// The kind of program file a name asks for, by its extension.
int source_kind(const char* name);

// Makes `path` (a buffer of `size` bytes) absolute, uses `separator` for
// every '/' and '\' (and for a drive colon when the separator is neither),
// and drops empty, "." and ".." components. The second byte of a two-byte
// character is never taken as a separator. 0, or -1 (path unchanged) when the
// result would not fit.
int normalize_path(char* path, size_t size, char separator);
// The same over a string; false when the result would exceed kPathMax.
bool normalized(std::string_view path, std::string* out, char separator = '/');

// Creates every missing directory on the way to the file's directory; 0 or -1.
int make_parent_dirs(const char* path);

// Where a file placed by a root lives: root null or "HIDDEN" puts it into
// `hidden_dir` beside the file, "CURRENT" beside the file, any other root
// under that directory with the whole absolute path flattened by '~'. The
// result still carries the file's own name; false when it would not fit.
bool placed_path(const char* path, const char* root, const char* hidden_dir, std::string* out);
// The image path of a source: the placed path without a ".ryx" and with
// ".ryb" appended.
bool image_location(const char* source_path, const char* root, std::string* out);

// True for a root that keeps images beside their sources (none, "HIDDEN",
// "CURRENT"): those compiles leave their diagnostics in a ".err" file.
bool root_is_local(const char* root);

// --- candidates --------------------------------------------------------------

// The directories searched for a name requested while `vm` runs: the current
// book's directory, ".", then the configured list (';'-separated).
std::vector<std::string> request_search_path(const VM* vm, const char* configured);

enum CandidateWants : unsigned {
    WantSource = 1,
    WantImage = 2,
};
// Calls visit(source path, image path, data) for every candidate pair of
// `name` in search order (a path not wanted is null), until visit returns
// non-zero; returns that value, or 0. Candidate paths are normalised.
using CandidateVisitor = int (*)(const char* source, const char* image, void* data);
int for_each_candidate(const std::vector<std::string>& search_path, const char* name, const char* binary_root,
                       unsigned wants, CandidateVisitor visit, void* data);

// --- compiling ---------------------------------------------------------------

// Compiles `text` (the whole source) into `book`; 0, or non-zero after the
// diagnostics have been written.
using SourceCompiler = int (*)(Book* book, const char* source_name, std::string_view text, int kind);
void set_source_compiler(SourceCompiler compiler);

// Compiles the source into a new book named after the image path's file
// part; null when the source cannot be read or does not compile. With a
// local binary root the diagnostics go to "<source>.err" (removed when there
// are none).
Book* compile_source(BookRegistry* registry, const char* source_path, const char* image_path, int kind);

// --- the book cache ----------------------------------------------------------

Book* book_request(BookRegistry* registry, const char* name);
Book* book_compile(BookRegistry* registry, const char* name);
Book* book_load_image(BookRegistry* registry, const char* name);
int book_save_image(const Book* book);
Book* book_find_loaded(BookRegistry* registry, const char* name);
Book* book_by_id(BookRegistry* registry, int32_t id);
void book_pin(BookRegistry* registry, Book* book);
void book_unpin(BookRegistry* registry, Book* book);

// Gives the book its ID, enters it in the cache (evicting when full), puts
// it at the head of the registry's list, pins it when permanent and attaches
// its message files.
void book_register(BookRegistry* registry, Book* book);
// Releases the cache (before registry_free).
void book_cache_free(BookRegistry* registry);
// Number of books the cache holds (tests).
int book_cache_count(const BookRegistry* registry);

// Installs the file manager as the book loader of the core primitives.
void install_file_manager_loader();

// The modification time of a file; false when it does not exist.
bool file_mod_time(const char* path, struct timespec* out);
// a is later than b.
bool time_later(const struct timespec& a, const struct timespec& b);

}  // namespace ox
