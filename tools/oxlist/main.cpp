// oxlist - prints a compiled book (.ryb): its tables and its code, one
// instruction per line with names, strings, primitives and jump targets
// resolved.
//
//   oxlist [-t | -c] [-n] book.ryb
//   oxlist -s [-t | -c] [-n] source.ryx   (compiles the source first)
//     -t  tables only      -c  code only
//     -n  do not load primitive libraries (primitives are shown by number)
//     -s  the file is a source or template: compile it (messages on standard
//         error) and list the book it gives
//
// The image is read as the interpreter reads it, except that a library that
// cannot be found or has another version does not stop the listing.
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "books/image.h"
#include "books/listing.h"
#include "compiler/compile.h"
#include "launcher/log.h"
#include "launcher/stream.h"
#include "launcher/runtime.h"
#include "objmem/alloc.h"
#include "prims/primmgr.h"

namespace {

int usage() {
    std::fputs("usage: oxlist [-s] [-t | -c] [-n] file\n", stderr);
    return 2;
}

// The libraries are searched where the interpreter would look: the library
// path setting, ".", then the directory of this program (the build puts
// both programs and the libraries side by side).
void load_libraries(const char* argv0) {
    if (const char* list = std::getenv("OX_LIBRARY_PATH")) ox::library_path_insert(list, 0);
    std::vector<std::string>& dirs = ox::library_search_path();
    auto add = [&dirs](const std::string& dir) {
        for (const std::string& d : dirs)
            if (d == dir) return;
        dirs.push_back(dir);
    };
    add(".");
    std::string self = argv0;
    size_t slash = self.rfind('/');
    if (slash != std::string::npos) add(self.substr(0, slash));
    ox::set_program_path(argv0);
    ox::load_default_library();
}

bool read_whole_file(const char* path, std::vector<uint8_t>* out) {
    FILE* f = std::fopen(path, "rb");
    if (!f) return false;
    uint8_t buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out->insert(out->end(), buf, buf + n);
    bool ok = !std::ferror(f);
    std::fclose(f);
    return ok;
}

int list_image(const char* path, unsigned parts) {
    std::vector<uint8_t> image;
    if (!read_whole_file(path, &image)) {
        std::fprintf(stderr, "oxlist: cannot read \"%s\"\n", path);
        return 1;
    }
    ox::Book* book = ox::book_load_bytes(image.data(), image.size(), ox::LoadInspect);
    if (!book) {
        std::fprintf(stderr, "oxlist: \"%s\" is not a valid book image\n", path);
        return 1;
    }
    std::string text = ox::book_listing(book, parts);
    ox::book_free(book);
    return std::fwrite(text.data(), 1, text.size(), stdout) == text.size() && std::fflush(stdout) == 0 ? 0 : 1;
}

bool is_template(const std::string& path) {
    size_t dot = path.rfind('.');
    std::string ext = dot == std::string::npos ? "" : path.substr(dot);
    for (char& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
    return ext == ".htm" || ext == ".html" || ext == ".rht" || ext == ".vht";
}

int list_source(const char* path, unsigned parts) {
    std::vector<uint8_t> text;
    if (!read_whole_file(path, &text)) {
        std::fprintf(stderr, "oxlist: cannot read \"%s\"\n", path);
        return 1;
    }
    ox::log_set_stream(ox::std_err());
    ox::set_trace_level(1);
    ox::Book* book = ox::book_new(path);
    ox::SourceUnit unit;
    unit.book = book;
    unit.source_name = path;
    unit.text = std::string_view(reinterpret_cast<const char*>(text.data()), text.size());
    unit.mode = is_template(path) ? ox::SourceMode::Template : ox::SourceMode::Program;
    if (ox::compile_source(unit) != ox::CompileStatus::Ok) {
        ox::book_free(book);
        std::fprintf(stderr, "oxlist: \"%s\" does not compile\n", path);
        return 1;
    }
    std::string listing = ox::book_listing(book, parts);
    ox::book_free(book);
    return std::fwrite(listing.data(), 1, listing.size(), stdout) == listing.size() && std::fflush(stdout) == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    unsigned parts = ox::ListAll;
    bool libraries = true;
    bool source = false;
    int opt;
    while ((opt = getopt(argc, argv, "tcns")) != -1) {
        switch (opt) {
        case 's': source = true; break;
        case 't': parts = ox::ListTables; break;
        case 'c': parts = ox::ListCode; break;
        case 'n': libraries = false; break;
        default: return usage();
        }
    }
    if (optind + 1 != argc) return usage();
    if (libraries) load_libraries(argv[0]);
    return source ? list_source(argv[optind], parts) : list_image(argv[optind], parts);
}
