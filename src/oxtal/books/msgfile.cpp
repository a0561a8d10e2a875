// msgfile.cpp - message sources, compiled message files and their
// attachment to a registered book.
#include "books/msgfile.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <vector>

#include "books/book.h"
#include "books/filemgr.h"
#include "books/image.h"
#include "launcher/runtime.h"
#include "launcher/stream.h"
#include "objmem/alloc.h"
#include "vm/globals.h"

namespace ox {

namespace {

constexpr unsigned kBuckets = 101;
constexpr int kLineMax = 512;  // lines of up to 511 bytes

bool ends_with(const std::string& s, const char* suffix) {
    size_t n = std::strlen(suffix);
    return s.size() >= n && s.compare(s.size() - n, n, suffix) == 0;
}

void fill(MessagePath* p, std::string path) {
    p->path = std::move(path);
    p->exists = file_mod_time(p->path.c_str(), &p->mtime);
}

// Reads a message source line by line and hands each complete entry (key,
// occurrence, translation) to the caller.
class MessageReader {
public:
    explicit MessageReader(FILE* f) : file_(f) {}

    // The next entry; false at the end of the file.
    bool next(std::string* key, long* occurrence, std::string* translation) {
        while (read_line()) {
            if (!starts_with_caseless(line_, "MSGID:")) continue;
            const char* p = std::strchr(line_ + 6, '"');
            if (!p) continue;
            const char* rest = nullptr;
            if (!quoted(p + 1, key, &rest)) return false;
            *occurrence = 0;
            if (const char* hash = std::strchr(rest, '#')) *occurrence = std::strtol(hash + 1, nullptr, 10);
            if (*occurrence < 0) *occurrence = 0;
            // Lines up to the translation are ignored, its opening quote may
            // come on a later line.
            while (read_line() && !starts_with_caseless(line_, "MSG:")) {
            }
            if (!have_line_) return false;
            const char* open = std::strchr(line_ + 4, '"');
            while (!open && read_line()) open = std::strchr(line_, '"');
            if (!open) return false;
            if (!quoted(open + 1, translation, &rest)) return false;
            return true;
        }
        return false;
    }

private:
    static bool starts_with_caseless(const char* line, const char* word) {
        return strncasecmp(line, word, std::strlen(word)) == 0;
    }

    bool read_line() {
        have_line_ = std::fgets(line_, sizeof line_, file_) != nullptr;
        return have_line_;
    }

    // Reads a quoted text from p (just after its opening quote) up to the
    // closing quote, continuing over whole further lines (line breaks kept).
    // *rest points after the closing quote. False when the file ends first.
    bool quoted(const char* p, std::string* out, const char** rest) {
        out->clear();
        for (;;) {
            while (*p) {
                unsigned char c = static_cast<unsigned char>(*p);
                if (c == '"') {
                    *rest = p + 1;
                    return true;
                }
                if (c == '\\') {
                    // Only \" and \\ are escapes; a backslash before anything
                    // else is dropped.
                    if (p[1]) {
                        *out += p[1];
                        p += 2;
                    } else {
                        ++p;
                    }
                    continue;
                }
                *out += *p++;
                if (c >= 0x80 && *p) *out += *p++;  // a two-byte character's second byte is text
            }
            if (!read_line()) return false;
            p = line_;
        }
    }

    FILE* file_;
    char line_[kLineMax];
    bool have_line_ = false;
};

}  // namespace

unsigned message_bucket(const char* text) {
    uint32_t h = 0;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
        h = (h << 4) + *p;
        uint32_t g = h & 0xF0000000u;
        if (g) h ^= g >> 24;
        h &= ~g;
    }
    return h % kBuckets;
}

bool message_paths(const char* source_path, const char* image_path, const char* language, const char* root,
                   MessagePath* compiled, MessagePath* source) {
    const char* base = source_path ? source_path : image_path;
    if (!base) return false;
    std::string placed;
    if (!placed_path(base, root, ".ryxmsg", &placed)) return false;
    const char* ext = source_path ? ".ryx" : ".ryb";
    if (ends_with(placed, ext)) placed.resize(placed.size() - 4);
    std::string lang = language ? language : "";
    fill(compiled, placed + ".mex." + lang);
    fill(source, placed + ".msg." + lang);
    return true;
}

int messages_parse(Book* book, const char* message_source_path) {
    if (!book || !message_source_path) return -1;
    FILE* f = std::fopen(message_source_path, "r");
    if (!f) return -1;
    string_table_unblob(book);

    StringTable& strings = book->strings;
    std::vector<unsigned> buckets(size_t(strings.count));
    for (int32_t i = 0; i < strings.count; ++i) buckets[i] = message_bucket(strings.texts[i] ? strings.texts[i] : "");
    std::vector<std::string> translation(size_t(strings.count));
    std::vector<bool> translated(size_t(strings.count), false);

    MessageReader reader(f);
    std::string key, text;
    long occurrence = 0;
    while (reader.next(&key, &occurrence, &text)) {
        // Keys hold no NUL: a text is matched as the interpreter holds it.
        unsigned bucket = message_bucket(key.c_str());
        long seen = 0;
        for (int32_t i = 0; i < strings.count; ++i) {
            if (buckets[i] != bucket || !strings.texts[i] || key != strings.texts[i]) continue;
            ++seen;
            if (occurrence == 0 || seen == occurrence) {
                translation[i] = text;
                translated[i] = true;
            }
        }
    }
    std::fclose(f);

    int changed = 0;
    for (int32_t i = 0; i < strings.count; ++i) {
        if (!translated[i]) continue;
        xfree(strings.texts[i]);
        strings.texts[i] = xstrdup(translation[i].c_str());
        ++changed;
    }
    return changed;
}

namespace {

bool load_compiled(Book* book, const char* path) {
    Stream* s = file_stream_open(path, "rb");
    if (!s) return false;
    bool ok = book_load_strings(s, book) == 0;
    s->release(s);
    return ok;
}

void save_compiled(const Book* book, const char* path) {
    make_parent_dirs(path);
    Stream* s = memory_stream_open(path, "wb");
    if (!s) return;
    if (book_save_strings(s, book) != 0) s->rewind(s);
    s->release(s);
}

}  // namespace

void messages_attach(BookRegistry* registry, Book* book) {
    if (!registry || !book) return;
    RuntimeContext* c = registry->context;
    if (c && !c->language) replace_text(&c->language, "C");
    const char* language = c && c->language ? c->language : "C";
    MessagePath compiled, source;
    if (!message_paths(book->source_path, book->image_path, language, c ? c->message_root : nullptr, &compiled,
                       &source))
        return;
    struct timespec book_time {};
    const char* base = book->source_path ? book->source_path : book->image_path;
    bool have_base = file_mod_time(base, &book_time);
    if (compiled.exists && (!have_base || !time_later(book_time, compiled.mtime))) {
        // A compiled file that cannot be used (damaged, or made for a
        // different string table) is rebuilt from the message source.
        if (load_compiled(book, compiled.path.c_str())) return;
    }
    if (!source.exists) return;
    if (messages_parse(book, source.path.c_str()) < 0) return;
    save_compiled(book, compiled.path.c_str());
}

}  // namespace ox
