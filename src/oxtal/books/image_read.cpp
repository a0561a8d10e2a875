// image_read.cpp - the image reader.
//
// The reader walks the image with one cursor and, at every step, knows the
// one tag that may come next and the size of its payload; every count and
// length is checked against the bytes that remain before anything is
// allocated for it, so a damaged or hostile image costs at most its own size
// in memory and is refused without reading outside the data. Loading runs
// over the whole image held in memory (book_load reads the stream to its end
// first).
#include <climits>
#include <cstring>

#include "books/bytes.h"
#include "books/image.h"
#include "books/image_format.h"
#include "books/instr.h"
#include "books/library_hooks.h"
#include "books/line_table.h"
#include "books/opcodes.h"
#include "launcher/log.h"
#include "objmem/alloc.h"
#include "oxtal_prim.h"

namespace ox {

namespace {

// A bounds-checked cursor over an image held in memory, which it does not own. The
// expect/rec/count/take calls check the remaining bytes themselves. The raw readers u8/u16/i32/f64
// do not, so each use must follow an expect, count or remaining() check that covers it.
class ImageReader {
public:
    ImageReader(const uint8_t* data, size_t size) : p_(data), size_(size) {}

    size_t remaining() const { return size_ - pos_; }
    bool at_end() const { return pos_ == size_; }

    // The next record must carry `tag` and a payload of `payload` bytes.
    bool expect(ImageTag tag, size_t payload) {
        // The size test comes first, so the tag byte is never read past the end of the data.
        if (remaining() < 1 + payload || p_[pos_] != tag) return false;
        ++pos_;
        return true;
    }
    bool rec32(ImageTag tag, int32_t* v) {
        if (!expect(tag, 4)) return false;
        *v = get_i32(p_ + pos_);
        pos_ += 4;
        return true;
    }
    bool rec16(ImageTag tag, int32_t* v) {
        if (!expect(tag, 2)) return false;
        *v = int32_t(get_u16(p_ + pos_));
        pos_ += 2;
        return true;
    }
    bool rec8(ImageTag tag, int32_t* v) {
        if (!expect(tag, 1)) return false;
        *v = int32_t(get_u8(p_ + pos_));
        pos_ += 1;
        return true;
    }
    // A count record whose items take at least `item_size` bytes each: the
    // count must be non-negative and the items must fit in what remains.
    bool count(ImageTag tag, size_t item_size, int32_t* n) {
        if (!rec32(tag, n) || *n < 0) return false;
        // The multiplication is done in 64 bits so a huge count cannot wrap. For example, 100
        // items of at least 5 bytes with 300 bytes left (500 > 300) are refused before anything is
        // allocated.
        return uint64_t(*n) * item_size <= remaining();
    }
    // Raw payload bytes of a record already announced.
    bool take(size_t n, const uint8_t** out) {
        if (remaining() < n) return false;
        *out = p_ + pos_;
        pos_ += n;
        return true;
    }
    // These readers are unchecked; callers guarantee the bytes through an earlier expect or
    // remaining() check.
    uint32_t u8() { return get_u8(p_ + pos_++); }
    uint32_t u16() {
        uint32_t v = get_u16(p_ + pos_);
        pos_ += 2;
        return v;
    }
    int32_t i32() {
        int32_t v = get_i32(p_ + pos_);
        pos_ += 4;
        return v;
    }
    double f64() {
        double d = get_f64le(p_ + pos_);
        pos_ += 8;
        return d;
    }

private:
    const uint8_t* p_;
    size_t size_;
    size_t pos_ = 0;
};

// Version, permanent flag and book name (name copied out when wanted).
bool read_header(ImageReader& r, int32_t* permanent, char** name) {
    int32_t version, n;
    if (!r.rec32(TAG_VERSION, &version) || version != ImageVersion) return false;
    if (!r.rec32(TAG_PERMANENT, permanent)) return false;
    // An empty name is refused, because even a blank name needs its terminator byte.
    if (!r.rec32(TAG_BOOK_NAME, &n) || n < 1) return false;
    const uint8_t* bytes;
    if (!r.take(size_t(n), &bytes)) return false;
    // exactly one terminator, at the end
    if (std::memchr(bytes, 0, size_t(n)) != bytes + n - 1) return false;
    if (name) *name = xstrdup(reinterpret_cast<const char*>(bytes));
    return true;
}

// A text section: the blob, the count and one offset per text. Each offset
// must start the next text of the blob and the texts must fill the blob.
bool read_texts(ImageReader& r, ImageTag blob_tag, ImageTag count_tag, ImageTag offset_tag, char** blob_out,
                int32_t* blob_size, int32_t* count, int32_t* capacity, int32_t* ext_mark, char*** texts) {
    int32_t size, n;
    const uint8_t* bytes;
    if (!r.rec32(blob_tag, &size) || size < 0 || !r.take(size_t(size), &bytes)) return false;
    char* blob = static_cast<char*>(xmalloc(size_t(size) + 1));
    std::memcpy(blob, bytes, size_t(size));
    blob[size] = 0;
    *blob_out = blob;
    *blob_size = size + 1;
    // 5 bytes per offset record: the tag and a 32-bit offset.
    if (!r.count(count_tag, 5, &n)) return false;
    *texts = static_cast<char**>(xmalloc(sizeof(char*) * size_t(n)));
    *capacity = n;
    int64_t expected = 0;
    for (int32_t i = 0; i < n; ++i) {
        int32_t offset;
        if (!r.rec32(offset_tag, &offset) || offset != expected || offset >= size) return false;
        const void* end = std::memchr(blob + offset, 0, size_t(size - offset));
        if (!end) return false;
        (*texts)[i] = blob + offset;
        *count = *ext_mark = i + 1;
        expected = static_cast<const char*>(end) - blob + 1;
    }
    return expected == size;
}

bool read_libraries(ImageReader& r, Book* book, unsigned flags) {
    const bool inspect = flags & LoadInspect;
    int32_t n;
    // 7 bytes per record (tag, 16-bit name, 32-bit version). At least one record is needed,
    // because the first is always the default library. Libraries follow the string section because
    // their names index the string table.
    if (!r.count(TAG_LIBRARY_COUNT, 7, &n) || n < 1) return false;
    const LibraryHooks& hooks = library_hooks();
    for (int32_t i = 0; i < n; ++i) {
        if (!r.expect(TAG_LIBRARY, 6)) return false;
        uint32_t name = r.u16();
        int32_t version = r.i32();
        if (i == 0) {
            // the default library: the image is only good for the one it was built with
            if (name != ImageDefaultLibrary) return false;
            // For inspection, the image's default-library version is copied into the book's entry
            // at index 1 instead of being compared with it.
            if (inspect)
                book->libraries.items[1].version = version;
            else if (version != book->libraries.items[1].version)
                return false;
            continue;
        }
        if (name == ImageDefaultLibrary) return false;
        // Other libraries are named by a string-table index; a name without text refuses the
        // image, and so does a library the hooks cannot find, unless inspecting.
        const char* text = string_text(book, name);
        PrimLibrary* lib = text && hooks.find_library ? hooks.find_library(text) : nullptr;
        if (!text || (!lib && !inspect)) return false;
        if (!inspect) {
            int32_t loaded = library_version(lib);
            // A negative stored version accepts whatever version is loaded; any other must match
            // it exactly.
            if (version < 0)
                version = loaded;
            else if (version != loaded)
                return false;
        }
        *table_push(book->libraries.count, book->libraries.capacity, book->libraries.items, 4, 4) =
            LibraryEntry{int32_t(name), version, lib, -1};
    }
    return true;
}

// int64_t lets both masked 32-bit words and int32 indices be compared without wrapping.
bool valid_name(const Book* book, int64_t index) { return index >= 0 && index < book->names.count; }

bool read_globals(ImageReader& r, Book* book) {
    int32_t n;
    if (!r.count(TAG_GLOBAL_COUNT, 5, &n)) return false;
    GlobalTable& g = book->globals;
    // One spare entry keeps the allocation non-empty when there are no globals.
    g.items = static_cast<GlobalEntry*>(xcalloc(size_t(n) + 1, sizeof(GlobalEntry)));
    g.capacity = n;
    for (int32_t i = 0; i < n; ++i) {
        if (!r.expect(TAG_GLOBAL, 4)) return false;
        uint32_t word = uint32_t(r.i32());
        // A word with every GlobalRegistered bit set is refused, and its name bits
        // (GlobalNameMask) must index the name table.
        if ((word & GlobalRegistered) == GlobalRegistered || !valid_name(book, word & GlobalNameMask)) return false;
        g.items[g.count++] = GlobalEntry{word, nullptr};
    }
    return true;
}

// Constructed in zeroed xcalloc memory, so unset fields start at zero.
InitNode* new_node() { return new (xcalloc(1, sizeof(InitNode))) InitNode(); }

bool read_node(ImageReader& r, Book* book, int depth, InitNode** out);

// Reads `n` sibling nodes as the children of `parent`.
bool read_children(ImageReader& r, Book* book, int depth, InitNode* parent, int32_t n) {
    // Each node is linked in before its payload is checked, so a failure leaves a partial tree
    // still owned by the book and released when the book is freed.
    InitNode** tail = &parent->element;
    for (int32_t i = 0; i < n; ++i) {
        if (!read_node(r, book, depth, tail)) return false;
        tail = &(*tail)->next;
    }
    return true;
}

bool read_node(ImageReader& r, Book* book, int depth, InitNode** out) {
    // The depth is checked before anything is read, which bounds the recursion: top-level nodes
    // start at 1 and each child level adds 1. The 3 payload bytes are a 16-bit target and an 8-bit
    // type.
    if (depth > MaxInitDepth || !r.expect(TAG_INIT_NODE, 3)) return false;
    InitNode* node = new_node();
    *out = node;  // owned by the caller's tree from here on
    node->target = r.u16();
    node->type = r.u8();
    switch (node->type) {
    case INIT_NIL: return true;
    case INIT_INT:
        if (r.remaining() < 4) return false;
        node->i = r.i32();
        return true;
    case INIT_DOUBLE:
        if (r.remaining() < 8) return false;
        node->d = r.f64();
        return true;
    case INIT_STRING:
        if (r.remaining() < 4) return false;
        node->str = r.i32();
        return string_text(book, node->str) != nullptr;
    case INIT_FILL:
        // For a fill, the count is a stored value and it always has exactly one child node.
        if (r.remaining() < 4) return false;
        node->count = r.i32();
        return read_children(r, book, depth + 1, node, 1);
    case INIT_LIST:
        if (r.remaining() < 4) return false;
        node->count = r.i32();
        // Each child takes at least 4 bytes (tag, target, type), so a count larger than a quarter
        // of what remains is refused before recursing.
        if (node->count < 0 || uint64_t(node->count) * 4 > r.remaining()) return false;
        return read_children(r, book, depth + 1, node, node->count);
    case INIT_KEYED: return read_children(r, book, depth + 1, node, 2);
    default: return false;  // texts never reach an image
    }
}

bool read_inits(ImageReader& r, Book* book) {
    int32_t n;
    // 4 bytes per node is the smallest node record; init_count counts only top-level nodes.
    if (!r.count(TAG_INIT_COUNT, 4, &n)) return false;
    InitNode** tail = &book->inits;  // the list keeps its stored order (newest first)
    for (int32_t i = 0; i < n; ++i) {
        if (!read_node(r, book, 1, tail)) return false;
        ++book->init_count;
        tail = &(*tail)->next;
    }
    return true;
}

PairList new_pairs(int32_t n) {
    PairList list;
    // One spare entry keeps the allocation non-empty for an empty list.
    list.items = static_cast<NamePair*>(xmalloc(sizeof(NamePair) * (size_t(n) + 1)));
    list.capacity = n;
    return list;
}

bool read_book_params(ImageReader& r, Book* book) {
    int32_t n;
    if (!r.count(TAG_PARAM_COUNT, 3, &n)) return false;
    PairList& params = book->main.params;
    params = new_pairs(n);
    for (int32_t i = 0; i < n; ++i) {
        int32_t name;
        // 3 bytes per parameter: the tag and a 16-bit name index. The position is -1 because
        // book-level parameters have none.
        if (!r.rec16(TAG_PARAM, &name) || !valid_name(book, name)) return false;
        params.items[params.count++] = NamePair{name, -1};
    }
    int32_t label;
    if (!r.rec32(TAG_ERROR_LABEL, &label)) return false;
    // The error label is read here but only checked against the code in code_verify, after the
    // code is loaded.
    book->main.error_label = uint32_t(label);
    return true;
}

bool read_function(ImageReader& r, Book* book, FunctionRecord* f) {
    int32_t name, code, label, n;
    if (!r.rec16(TAG_FUNCTION, &name) || !valid_name(book, name)) return false;
    if (!r.rec32(TAG_CODE_OFFSET, &code) || !r.rec32(TAG_ERROR_LABEL, &label)) return false;
    f->name = name;
    // The entry offset is only checked in code_verify, once the code is loaded.
    f->code = uint32_t(code);
    f->error_label = uint32_t(label);
    // 5 bytes per parameter (name record 3, position record 2) and 6 per local (two 3-byte
    // records).
    if (!r.count(TAG_FUNC_PARAM_COUNT, 5, &n)) return false;
    f->params = new_pairs(n);
    for (int32_t i = 0; i < n; ++i) {
        int32_t pname, pos;
        if (!r.rec16(TAG_FUNC_PARAM_NAME, &pname) || !valid_name(book, pname)) return false;
        if (!r.rec8(TAG_FUNC_PARAM_POS, &pos)) return false;
        f->params.items[f->params.count++] = NamePair{pname, pos};
    }
    if (!r.count(TAG_LOCAL_COUNT, 6, &n)) return false;
    f->locals = new_pairs(n);
    for (int32_t i = 0; i < n; ++i) {
        int32_t lname, slot;
        if (!r.rec16(TAG_LOCAL_NAME, &lname) || !valid_name(book, lname)) return false;
        if (!r.rec16(TAG_LOCAL_SLOT, &slot)) return false;
        f->locals.items[f->locals.count++] = NamePair{lname, slot};
    }
    return true;
}

bool read_functions(ImageReader& r, Book* book) {
    int32_t n;
    // a function takes at least FUNCTION, CODE_OFFSET, ERROR_LABEL and two counts
    if (!r.count(TAG_FUNCTION_COUNT, 23, &n)) return false;
    FunctionTable& t = book->functions;
    t.items = static_cast<FunctionRecord**>(xcalloc(size_t(n) + 1, sizeof(FunctionRecord*)));
    t.capacity = n;
    for (int32_t i = 0; i < n; ++i) {
        FunctionRecord* f = new (xcalloc(1, sizeof(FunctionRecord))) FunctionRecord();
        f->owner = book;
        // The record joins the table before its fields are read, so a failed read still leaves it
        // owned by the book.
        t.items[t.count++] = f;
        if (!read_function(r, book, f)) return false;
    }
    return true;
}

bool read_lines(ImageReader& r, Book* book) {
    int32_t n;
    // n + 1 pairs are stored, including the sentinel at index 0, and each takes 10 bytes (two
    // 5-byte records).
    if (!r.rec32(TAG_LINE_COUNT, &n) || n < 0 || (uint64_t(n) + 1) * 10 > r.remaining()) return false;
    LineTable& t = book->lines;
    // The capacity is rounded up to a multiple of 256 above n, so entries[n] fits: n = 300 gives
    // 512.
    t.capacity = (n / 256 + 1) * 256;
    t.entries = static_cast<LineEntry*>(xcalloc(size_t(t.capacity), sizeof(LineEntry)));
    for (int32_t i = 0; i <= n; ++i) {
        int32_t line, position;
        if (!r.rec32(TAG_LINE, &line) || !r.rec32(TAG_LINE_POSITION, &position)) return false;
        if (i == 0) continue;  // the sentinel stays {0, 0, 0}
        // The position goes through uint32_t, so a negative stored value becomes large and fails
        // the bound in relocate.
        t.entries[i] = LineEntry{0, line, int64_t(uint32_t(position))};
        t.count = i;
    }
    return true;
}

bool read_code(ImageReader& r, Book* book) {
    int32_t k;
    const uint8_t* bytes;
    if (!r.rec32(TAG_CODE_BYTES, &k) || k < 0 || !r.take(size_t(k), &bytes)) return false;
    // One HALT byte beyond the code: running off the end of a loaded book halts.
    auto* code = static_cast<uint8_t*>(xmalloc(size_t(k) + 1));
    std::memcpy(code, bytes, size_t(k));
    code[k] = uint8_t(Op::HALT);
    // The length is k and the capacity k + 1, so the guard HALT lies outside code_length and
    // outside what code_verify and line positions see.
    book_set_code(book, code, k, k + 1);
    return true;
}

// Positions are kept as code offsets (book.h), so relocation after loading
// is a check that each one lies inside the loaded code, in order.
bool relocate(Book* book) {
    const LineTable& t = book->lines;
    for (int32_t i = 1; i <= t.count; ++i)
        if (t.entries[i].position < t.entries[i - 1].position || t.entries[i].position > book->code_length)
            return false;
    return code_verify(book, nullptr);
}

bool read_book(ImageReader& r, Book* book, unsigned flags) {
    // The calls follow the writer's record order and stop at the first failure. at_end refuses
    // trailing bytes before relocate, which needs both the line table and the code.
    return read_header(r, &book->permanent, &book->name) &&
           read_texts(r, TAG_NAME_BLOB, TAG_NAME_COUNT, TAG_NAME_OFFSET, &book->name_blob, &book->name_blob_size,
                      &book->names.count, &book->names.capacity, &book->names.ext_mark, &book->names.texts) &&
           read_texts(r, TAG_STRING_BLOB, TAG_STRING_COUNT, TAG_STRING_OFFSET, &book->string_blob,
                      &book->string_blob_size, &book->strings.count, &book->strings.capacity,
                      &book->strings.ext_mark, &book->strings.texts) &&
           read_libraries(r, book, flags) && read_globals(r, book) && read_inits(r, book) && read_book_params(r, book) &&
           read_functions(r, book) && read_lines(r, book) && read_code(r, book) && r.at_end() && relocate(book);
}

void report_load_failure() {
    if (trace_level() >= 2) log_line("FileManager : failed to load binary file.");
}

// Reads a stream to its end into an xmalloc'ed buffer; false on a read error.
bool slurp(Stream* stream, uint8_t** data, size_t* size) {
    *data = nullptr;
    *size = 0;
    if (!stream || !stream->read) return false;
    size_t cap = 0;
    for (;;) {
        // Whenever fewer than 4096 bytes are free, the buffer doubles (8192, 16384, ...). An empty
        // stream returns true with a null buffer and size 0.
        if (*size + 4096 > cap) {
            if (cap >= size_t(INT_MAX)) {  // no image is this large
                xfree(*data);
                *data = nullptr;
                return false;
            }
            cap = cap ? cap * 2 : 8192;
            *data = static_cast<uint8_t*>(xrealloc(*data, cap));
        }
        long got = stream->read(stream, *data + *size, 1, 4096);
        if (got < 0) {
            xfree(*data);
            *data = nullptr;
            return false;
        }
        if (got == 0) return true;
        *size += size_t(got);
    }
}

}  // namespace

Book* book_load_bytes(const uint8_t* data, size_t size, unsigned flags) {
    Book* book = book_new(nullptr);
    // Null data is read as zero bytes, so it fails at the version record and the partial book is
    // freed.
    ImageReader r(data ? data : reinterpret_cast<const uint8_t*>(""), data ? size : 0);
    if (!read_book(r, book, flags)) {
        book_free(book);
        report_load_failure();
        return nullptr;
    }
    return book;
}

Book* book_load(Stream* stream) {
    uint8_t* data;
    size_t size;
    // Only read failures are reported here; book_load_bytes reports its own, and the buffer is
    // freed either way.
    if (!slurp(stream, &data, &size)) {
        report_load_failure();
        return nullptr;
    }
    Book* book = book_load_bytes(data, size, 0);
    xfree(data);
    return book;
}

int book_probe_header(Stream* stream) {
    if (!stream || !stream->read) return -1;
    // The fixed header is 15 bytes: version tag at 0 (value at 1), permanent tag at 5, name tag at
    // 10 with its length at 11.
    uint8_t head[15];
    if (stream->read(stream, head, 1, 15) != 15) return -1;
    if (head[0] != TAG_VERSION || get_i32(head + 1) != ImageVersion) return -1;
    if (head[5] != TAG_PERMANENT || head[10] != TAG_BOOK_NAME) return -1;
    int32_t n = get_i32(head + 11);
    if (n < 1) return -1;
    uint8_t skip[512];
    // The name is skipped in chunks of up to 512 bytes without checking its terminator, unlike
    // read_header. A short read refuses the image.
    while (n > 0) {
        long want = n < int32_t(sizeof skip) ? n : int32_t(sizeof skip);
        if (stream->read(stream, skip, 1, size_t(want)) != want) return -1;
        n -= int32_t(want);
    }
    return 0;
}

int book_load_strings(Stream* stream, Book* book) {
    uint8_t* data;
    size_t size;
    if (!book || !slurp(stream, &data, &size)) return -1;
    ImageReader r(data ? data : reinterpret_cast<const uint8_t*>(""), size);
    int32_t permanent, count = 0, capacity = 0, ext_mark = 0, blob_size = 0;
    char* blob = nullptr;
    char** texts = nullptr;
    // The stored strings must match the book's count, so string indices already in the book's code
    // stay inside the table.
    bool ok = read_header(r, &permanent, nullptr) &&
              read_texts(r, TAG_STRING_BLOB, TAG_STRING_COUNT, TAG_STRING_OFFSET, &blob, &blob_size, &count,
                         &capacity, &ext_mark, &texts) &&
              r.at_end() && count == book->strings.count;
    xfree(data);
    // The new table is built completely before the old one is touched, so a refused file leaves
    // the book unchanged.
    if (!ok) {
        xfree(blob);
        xfree(texts);
        return -1;
    }
    StringTable& t = book->strings;
    // The loop frees entries it treats as separately allocated: all of them without a blob, else
    // those from ext_mark on. The replacement has ext_mark == count, so every new text lives in
    // the blob.
    for (int32_t i = book->string_blob ? t.ext_mark : 0; i < t.count; ++i) xfree(t.texts[i]);
    xfree(t.texts);
    xfree(book->string_blob);
    t.texts = texts;
    t.count = count;
    t.capacity = capacity;
    t.ext_mark = ext_mark;
    book->string_blob = blob;
    book->string_blob_size = blob_size;
    return 0;
}

bool code_verify(const Book* book, const char** why) {
    const char* reason = nullptr;
    const uint32_t k = uint32_t(book->code_length < 0 ? 0 : book->code_length);
    const uint8_t* code = book->code;
    // boundary[i] = 1 when an instruction starts at i (and at the end)
    auto* boundary = static_cast<uint8_t*>(xcalloc(size_t(k) + 1, 1));
    // Marking the end as a boundary lets a jump or label target the end of the code, where loading
    // placed a HALT.
    boundary[k] = 1;
    Instr in;
    // The first pass records every instruction start and checks table operands. Jumps wait for a
    // second pass, because a forward jump's target is only known once all starts are marked.
    for (uint32_t pos = 0; pos < k && !reason; pos += in.length) {
        if (!decode_instruction(code, k, pos, &in)) {
            reason = "instruction runs past the end of the code";
            break;
        }
        boundary[pos] = 1;
        if (in.format == OperandFormat::String && in.a >= book->strings.count)
            reason = "string index outside the string table";
        else if (in.format == OperandFormat::Prim && in.a >= book->libraries.count)
            reason = "library index outside the library table";
    }
    auto inside = [&](int64_t at) { return at >= 0 && at <= int64_t(k) && boundary[at]; };
    for (uint32_t pos = 0; pos < k && !reason; pos += in.length) {
        // Both passes visit the same positions, and this pass only runs when the first found no
        // fault, so the result can be ignored here.
        decode_instruction(code, k, pos, &in);
        if (in.format == OperandFormat::Jump && !inside(jump_target(pos, in.a)))
            reason = "jump target is not an instruction of the code";
    }
    // Label 0 means no label.
    auto label_ok = [&](uint32_t label) { return label == 0 || inside(label); };
    if (!reason && !label_ok(book->main.error_label)) reason = "error label outside the code";
    for (int32_t i = 0; i < book->functions.count && !reason; ++i) {
        const FunctionRecord* f = book->functions.items[i];
        // An entry must be a boundary strictly inside the code: offset 0 and the end are both
        // refused.
        if (f->code == 0 || f->code >= k || !boundary[f->code])
            reason = "function entry outside the code";
        else if (!label_ok(f->error_label))
            reason = "error label outside the code";
    }
    xfree(boundary);
    if (why) *why = reason;
    return reason == nullptr;
}

}  // namespace ox
