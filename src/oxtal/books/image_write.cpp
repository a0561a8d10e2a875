// image_write.cpp - the image writer.
//
// The image is built in a memory buffer record by record in the order the
// reader expects, then handed to the stream in one write. Every value that
// the format stores in fewer bits than the book holds is checked on the way;
// the first one that does not fit abandons the image.
#include <cstring>

#include "books/bytes.h"
#include "books/image.h"
#include "books/image_format.h"
#include "launcher/log.h"
#include "objmem/alloc.h"

namespace ox {

namespace {

// Builds the image in one growing heap buffer and remembers whether anything has failed. After a
// failure, u8, u32, f64 and bytes still append their bytes. Callers therefore test ok() before
// relying on the buffer, and only ok() decides whether it is handed on.
class ImageWriter {
public:
    // Frees whatever take() did not claim, so an abandoned image is released on every early
    // return.
    ~ImageWriter() { xfree(data_); }

    bool ok() const { return ok_; }
    // Only the first failure is logged, and only at trace level 2 or above. Later failures just
    // leave ok_ false.
    void fail(const char* why) {
        if (ok_ && trace_level() >= 2)
            log_line("FileManager : cannot store book image (%s).", why);
        ok_ = false;
    }

    // The caller owns the returned buffer and releases it with xfree. The writer is left empty, so
    // its destructor frees nothing.
    uint8_t* take(size_t* size) {
        uint8_t* d = data_;
        *size = size_;
        data_ = nullptr;
        size_ = capacity_ = 0;
        return d;
    }

    void u8(uint32_t v) { put_u8(room(1), v); }
    // A value outside 0..65535 fails the image and writes nothing, so the record ends short. Only
    // ok() tells the caller.
    void u16(int64_t v, const char* what) {
        if (v < 0 || v > 0xffff) return fail(what);
        put_u16(room(2), uint32_t(v));
    }
    void u32(uint32_t v) { put_u32(room(4), v); }
    // Checked in 64 bits, so a value outside the int32 range fails the image instead of wrapping,
    // and nothing is written.
    void i32(int64_t v, const char* what) {
        if (v < INT32_MIN || v > INT32_MAX) return fail(what);
        put_i32(room(4), int32_t(v));
    }
    void f64(double d) { put_f64le(room(8), d); }
    void bytes(const void* p, size_t n) {
        if (n) std::memcpy(room(n), p, n);
    }

    // tag + 32-bit value
    void rec32(ImageTag tag, int64_t v, const char* what) {
        u8(tag);
        i32(v, what);
    }
    // A tag byte followed by an unsigned 16-bit value, used for name indexes and slots.
    void rec16(ImageTag tag, int64_t v, const char* what) {
        u8(tag);
        u16(v, what);
    }

private:
    // Reserves n bytes at the end of the buffer and returns their start. Capacity starts at 4096
    // and doubles until the request fits: with 4096 of 4096 used and n = 10000, cap goes 8192,
    // then 16384. The pointer is valid only until the next call, because xrealloc may move the
    // buffer.
    uint8_t* room(size_t n) {
        if (size_ + n > capacity_) {
            size_t cap = capacity_ ? capacity_ * 2 : 4096;
            while (cap < size_ + n) cap *= 2;
            data_ = static_cast<uint8_t*>(xrealloc(data_, cap));
            capacity_ = cap;
        }
        uint8_t* p = data_ + size_;
        size_ += n;
        return p;
    }

    uint8_t* data_ = nullptr;
    size_t size_ = 0;
    size_t capacity_ = 0;
    bool ok_ = true;
};

// Writes the format version and the permanent flag. Then comes a length record that counts the
// terminating zero, followed by the name bytes. A null name is stored as the empty string, with
// length 1.
void write_header(ImageWriter& w, const Book* book) {
    w.rec32(TAG_VERSION, ImageVersion, "version");
    w.rec32(TAG_PERMANENT, book->permanent, "permanent");
    const char* name = book->name ? book->name : "";
    size_t n = std::strlen(name) + 1;
    w.rec32(TAG_BOOK_NAME, int64_t(n), "book name too long");
    w.bytes(name, n);
}

// A blob section: the texts one after another with their terminators, then
// the count and one offset per text.
void write_texts(ImageWriter& w, ImageTag blob, ImageTag count, ImageTag offset, int32_t n,
                 char* const* texts) {
    // Sums the text lengths plus terminators in 64 bits, so a blob above INT32_MAX is refused by
    // rec32 rather than wrapped. Null texts count as empty strings.
    int64_t size = 0;
    for (int32_t i = 0; i < n; ++i) size += int64_t(std::strlen(texts[i] ? texts[i] : "")) + 1;
    w.rec32(blob, size, "text blob too large");
    // No text bytes follow a refused length record.
    if (!w.ok()) return;
    for (int32_t i = 0; i < n; ++i) {
        const char* t = texts[i] ? texts[i] : "";
        w.bytes(t, std::strlen(t) + 1);
    }
    w.rec32(count, n, "count");
    // Offsets count from the start of the blob. For the texts "ab" and "c" they are 0 and 3.
    int64_t at = 0;
    for (int32_t i = 0; i < n; ++i) {
        w.rec32(offset, at, "offset");
        at += int64_t(std::strlen(texts[i] ? texts[i] : "")) + 1;
    }
}

// Entry 0 of the table is never stored. The count record holds count - 1, and each entry from 1 on
// is written as a tag, a 16-bit name index and a signed 32-bit version.
void write_libraries(ImageWriter& w, const Book* book) {
    const LibraryTable& t = book->libraries;
    if (t.count < 2) return w.fail("library table lacks the built-in entries");
    w.rec32(TAG_LIBRARY_COUNT, t.count - 1, "library count");
    for (int32_t i = 1; i < t.count; ++i) {
        const LibraryEntry& e = t.items[i];
        w.u8(TAG_LIBRARY);
        // Entry 1 is stored with the reserved ImageDefaultLibrary index instead of its own name
        // field.
        if (i == 1) {
            w.u16(ImageDefaultLibrary, "library name");
        } else {
            // FFFF is reserved for the default library
            if (e.name < 0 || e.name >= int32_t(ImageDefaultLibrary)) return w.fail("library name index");
            w.u16(e.name, "library name index");
        }
        w.i32(e.version, "library version");
    }
}

// Length of the element chain. A list writes this count before its elements.
int32_t child_count(const InitNode* n) {
    int32_t c = 0;
    for (const InitNode* k = n->element; k; k = k->next) ++c;
    return c;
}

void write_node(ImageWriter& w, const InitNode* n, int depth);

// Writes the child or, when the node lacks it, a nil node in its place.
void write_child(ImageWriter& w, const InitNode* child, int depth) {
    // A missing child becomes a nil node with target 0. The reader therefore always finds as many
    // nodes as the parent's kind promises.
    if (child) return write_node(w, child, depth);
    w.u8(TAG_INIT_NODE);
    w.u16(0, "target");
    w.u8(INIT_NIL);
}

// Each node is written as a tag, a 16-bit target, a kind byte, then operands by kind. Fill, list
// and keyed nodes recurse one level deeper.
void write_node(ImageWriter& w, const InitNode* n, int depth) {
    if (!w.ok()) return;
    // Top-level nodes start at depth 1. With MaxInitDepth m, a chain of m nested nodes is accepted
    // and the next level fails.
    if (depth > MaxInitDepth) return w.fail("initialiser nested too deep");
    uint32_t kind = init_kind(n);
    // Kinds numbered above INIT_KEYED have no image form and abandon the image.
    if (kind > INIT_KEYED) return w.fail("initialiser text not entered in the string table");
    w.u8(TAG_INIT_NODE);
    w.u16(n->target, "initialiser target");
    w.u8(kind);
    switch (kind) {
    case INIT_INT: w.i32(n->i, "integer"); break;
    case INIT_STRING: w.i32(n->str, "string index"); break;
    case INIT_DOUBLE: w.f64(n->d); break;
    case INIT_FILL:
        w.i32(n->count, "count");
        write_child(w, n->element, depth + 1);
        break;
    case INIT_LIST:
        w.i32(child_count(n), "count");
        for (const InitNode* k = n->element; k; k = k->next) write_node(w, k, depth + 1);
        break;
    case INIT_KEYED:
        write_child(w, n->element, depth + 1);
        // A keyed node keeps its key and value as the first two entries of its element chain. A
        // missing one is written as a nil node.
        write_child(w, n->element ? n->element->next : nullptr, depth + 1);
        break;
    default: break;
    }
}

// Fields are written in this order: name, code offset, error label, parameter count with
// name/position pairs, then local count with name/slot pairs.
void write_function(ImageWriter& w, const FunctionRecord* f) {
    w.rec16(TAG_FUNCTION, f->name, "function name index");
    // A code offset of 0 counts as having no code and abandons the image.
    if (f->code == 0) return w.fail("function without code");
    w.rec32(TAG_CODE_OFFSET, f->code, "code offset");
    w.rec32(TAG_ERROR_LABEL, f->error_label, "error label");
    w.rec32(TAG_FUNC_PARAM_COUNT, f->params.count, "parameter count");
    for (int32_t i = 0; i < f->params.count; ++i) {
        w.rec16(TAG_FUNC_PARAM_NAME, f->params.items[i].name, "parameter name index");
        int32_t pos = f->params.items[i].value;
        // Positions are stored in one byte, so only 0..255 are accepted.
        if (pos < 0 || pos > 0xff) return w.fail("parameter position");
        w.u8(TAG_FUNC_PARAM_POS);
        w.u8(uint32_t(pos));
    }
    w.rec32(TAG_LOCAL_COUNT, f->locals.count, "local count");
    for (int32_t i = 0; i < f->locals.count; ++i) {
        w.rec16(TAG_LOCAL_NAME, f->locals.items[i].name, "local name index");
        w.rec16(TAG_LOCAL_SLOT, f->locals.items[i].value, "local slot");
    }
}

// Sections go in the fixed order the reader expects: header, names, strings, libraries, globals,
// initialisers, main parameters and error label, functions, line marks, code. Later sections are
// still appended after some failures; the final ok() decides.
void write_book(ImageWriter& w, const Book* book) {
    write_header(w, book);
    write_texts(w, TAG_NAME_BLOB, TAG_NAME_COUNT, TAG_NAME_OFFSET, book->names.count, book->names.texts);
    write_texts(w, TAG_STRING_BLOB, TAG_STRING_COUNT, TAG_STRING_OFFSET, book->strings.count,
                book->strings.texts);
    write_libraries(w, book);

    w.rec32(TAG_GLOBAL_COUNT, book->globals.count, "global count");
    for (int32_t i = 0; i < book->globals.count; ++i) {
        // Global words are stored as raw 32 bits. When every GlobalRegistered bit is set, the name
        // is gone and the image is refused.
        uint32_t word = book->globals.items[i].name;
        // an initialised book has lost the names of its system variables
        if ((word & GlobalRegistered) == GlobalRegistered) return w.fail("book already initialised");
        w.u8(TAG_GLOBAL);
        w.u32(word);
    }

    int32_t inits = 0;
    // The initialisers are a linked list, so they are counted first for the count record.
    for (const InitNode* n = book->inits; n; n = n->next) ++inits;
    w.rec32(TAG_INIT_COUNT, inits, "initialiser count");
    // Stops at the first node that fails.
    for (const InitNode* n = book->inits; n && w.ok(); n = n->next) write_node(w, n, 1);

    const PairList& params = book->main.params;
    w.rec32(TAG_PARAM_COUNT, params.count, "parameter count");
    for (int32_t i = 0; i < params.count; ++i)
        w.rec16(TAG_PARAM, params.items[i].name, "parameter name index");
    w.rec32(TAG_ERROR_LABEL, book->main.error_label, "error label");

    w.rec32(TAG_FUNCTION_COUNT, book->functions.count, "function count");
    for (int32_t i = 0; i < book->functions.count && w.ok(); ++i) write_function(w, book->functions.items[i]);

    const LineTable& lines = book->lines;
    // A book without a line table stores zero marks but still writes the sentinel pair.
    int32_t marks = lines.entries ? lines.count : 0;
    w.rec32(TAG_LINE_COUNT, marks, "line count");
    w.rec32(TAG_LINE, 0, "line");  // the sentinel
    w.rec32(TAG_LINE_POSITION, 0, "line position");
    // Marks are entries 1..count. Each position must lie within 0..code_length.
    for (int32_t i = 1; i <= marks; ++i) {
        const LineEntry& e = lines.entries[i];
        if (e.position < 0 || e.position > book->code_length) return w.fail("line position outside the code");
        w.rec32(TAG_LINE, e.line, "line");
        w.rec32(TAG_LINE_POSITION, e.position, "line position");
    }

    // A negative length, or a positive length without code, abandons the image. A zero length
    // writes the record and no bytes.
    if (book->code_length < 0 || (book->code_length > 0 && !book->code)) return w.fail("code");
    w.rec32(TAG_CODE_BYTES, book->code_length, "code length");
    w.bytes(book->code, size_t(book->code_length));
}

// Sends the image in one write of size one-byte items and expects the full count back. A failed
// image, a missing stream or write function, or a short write each give -1. Once taken, the buffer
// is freed whatever happens.
int hand_over(Stream* stream, ImageWriter& w) {
    if (!w.ok()) return -1;
    size_t size;
    uint8_t* data = w.take(&size);
    int rc = 0;
    if (!stream || !stream->write || stream->write(stream, data, 1, size) != long(size)) rc = -1;
    xfree(data);
    return rc;
}

}  // namespace

// On success the caller owns *data. On any failure *data stays null and *size stays 0.
int book_image_bytes(const Book* book, uint8_t** data, size_t* size) {
    *data = nullptr;
    *size = 0;
    if (!book) return -1;
    ImageWriter w;
    write_book(w, book);
    if (!w.ok()) return -1;
    *data = w.take(size);
    return 0;
}

// Returns -1 for a missing book, a refused image or a stream error, else 0.
int book_save(Stream* stream, const Book* book) {
    if (!book) return -1;
    ImageWriter w;
    write_book(w, book);
    return hand_over(stream, w);
}

// Writes only the header and the string section, an image that carries the string table alone.
int book_save_strings(Stream* stream, const Book* book) {
    if (!book) return -1;
    ImageWriter w;
    write_header(w, book);
    write_texts(w, TAG_STRING_BLOB, TAG_STRING_COUNT, TAG_STRING_OFFSET, book->strings.count,
                book->strings.texts);
    return hand_over(stream, w);
}

}  // namespace ox
