// book_fixture.h - shared helpers of the book tests: object memory and log
// set-up, stand-in primitive libraries, a small assembler, raw image
// records, and a deep comparison of two books.
#pragma once

#include <gtest/gtest.h>

#include <stdlib.h>
#include <strings.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "books/book.h"
#include "books/bytes.h"
#include "books/image.h"
#include "books/instr.h"
#include "books/library_hooks.h"
#include "books/line_table.h"
#include "launcher/log.h"
#include "launcher/stream.h"
#include "objmem/value.h"
#include "oxtal_prim.h"
#include "vm/globals.h"

namespace booktest {

// --- stand-in libraries ---------------------------------------------------------

inline PrimEntry core_rows[] = {
    {"length", 1, 0, nullptr, 0},
    {"to_char", 1, 0, nullptr, 0},
};
inline PrimEntry stock_rows[] = {
    {"print", 1, 0, nullptr, 0},
    {nullptr, 1, 0, nullptr, 0},  // second form of print
    {"substr", 1, 0, nullptr, 0},
};
inline PrimEntry json_rows[] = {
    {"to_json", 1, 0, nullptr, 0},
    {"print", 1, 0, nullptr, 0},
};
inline PrimEntry math_rows[] = {
    {"sqrt", 1, 0, nullptr, 0},
};

// Zeroes the whole descriptor first, so every field the tests don't set (interface version, event
// handlers, other pointers) starts as zero or null; n must not exceed the length of rows, because
// fake_lookup reads exactly primitiveCount rows.
inline PrimLibrary make_library(const char* name, uint32_t version, PrimEntry* rows, uint32_t n) {
    PrimLibrary lib;
    std::memset(&lib, 0, sizeof lib);
    lib.name = name;
    lib.libVersion = version;
    lib.primitiveCount = n;
    lib.primitives = rows;
    return lib;
}

// The libraries a test machine "has installed"; tests change versions and
// availability through these.
struct Installed {
    // Each count equals the length of its row array. SetUp assigns a fresh Installed before every
    // test, so changes a test makes to versions, availability or binding don't carry over.
    PrimLibrary core = make_library("CORE", 1, core_rows, 2);
    PrimLibrary stock = make_library("DEFAULTLIB", 7, stock_rows, 3);
    PrimLibrary json = make_library("JSONLIB", 3, json_rows, 2);
    PrimLibrary math = make_library("MATHLIB", 5, math_rows, 1);
    // When false, fake_find returns null for JSONLIB, the same as for a library that isn't
    // installed.
    bool json_available = true;
    // fake_bind counts every call here; with bind_fails set it returns -1 and leaves the library
    // number unset.
    int bind_calls = 0;
    bool bind_fails = false;
};
// An inline variable gives one object shared by every translation unit that includes this header,
// so the hook functions and the tests see the same state.
inline Installed installed;

inline PrimLibrary* fake_core() { return &installed.core; }
inline PrimLibrary* fake_default() { return &installed.stock; }
// Compares names with case, unlike fake_lookup. Only JSONLIB and MATHLIB can be found here; CORE
// and DEFAULTLIB reach callers only through their own hooks.
inline PrimLibrary* fake_find(const char* name) {
    if (!std::strcmp(name, "JSONLIB") && installed.json_available) return &installed.json;
    if (!std::strcmp(name, "MATHLIB")) return &installed.math;
    return nullptr;
}
// Returns the index of the first row that has a name, shares at least one kind bit with kinds, and
// matches name without regard to case. For example, "PRINT" with kinds 1 gives 0 in the DEFAULTLIB
// rows and 1 in the JSONLIB rows, and "substr" gives 2 because the unnamed row is skipped. Kinds 0
// or no match gives -1.
inline int fake_lookup(PrimLibrary* lib, const char* name, uint32_t kinds) {
    for (uint32_t i = 0; i < lib->primitiveCount; ++i)
        if (lib->primitives[i].name && (lib->primitives[i].kinds & kinds) &&
            strcasecmp(lib->primitives[i].name, name) == 0)
            return int(i);
    return -1;
}
// Gives number 2 to the JSONLIB descriptor and 3 to any other library, which are the numbers
// sample_book expects library_require to return for JSONLIB and MATHLIB.
inline int fake_bind(void*, PrimLibrary* lib, int32_t* number) {
    ++installed.bind_calls;
    if (installed.bind_fails) return -1;
    *number = lib == &installed.json ? 2 : 3;
    return 0;
}

// --- the environment of every book test -------------------------------------------

// Fresh object memory, the stand-in libraries, and a memory log at level 6.
class BookTest : public ::testing::Test {
protected:
    // Resets the installed libraries before the hooks are set, so the hooks never point at one
    // test's changed descriptors while the next test starts. If mkdtemp fails, ASSERT_NE returns
    // from SetUp before object memory, the registry or the log are set up; TearDown checks log_
    // and dir_ for that case.
    void SetUp() override {
        installed = Installed{};
        ox::LibraryHooks hooks;
        hooks.core_library = fake_core;
        hooks.default_library = fake_default;
        hooks.find_library = fake_find;
        hooks.lookup_primitive = fake_lookup;
        hooks.bind_library = fake_bind;
        ox::set_library_hooks(&hooks);
        // mkdtemp replaces the X characters in place, so the pattern has to be a writable array
        // and not a string literal.
        char pattern[] = "/tmp/oxbooks-XXXXXX";
        const char* made = ::mkdtemp(pattern);
        ASSERT_NE(made, nullptr);
        dir_ = made;
        ox::init_object_memory(0);
        registry_ = ox::registry_new(nullptr);
        // enumerate_roots is a plain static function with no object to read from, so it reaches
        // the registry through this static copy.
        roots_ = registry_;
        ox::set_root_enumerator(&BookTest::enumerate_roots);
        log_ = ox::memory_stream_open(path("test.log").c_str(), "w");
        ox::log_set_stream(log_);
        ox::set_trace_level(6);
    }
    // Detaches the log stream before releasing it, and removes the root enumerator before the
    // registry is freed, so no later log line or collection can reach a released stream or a freed
    // registry.
    void TearDown() override {
        ox::log_set_stream(nullptr);
        if (log_) log_->release(log_);
        ox::set_root_enumerator(nullptr);
        roots_ = nullptr;
        ox::registry_free(registry_);
        ox::set_library_hooks(nullptr);
        std::error_code ec;
        if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
    }

    // A file name inside the test's own scratch directory.
    std::string path(const std::string& name) const { return dir_ + "/" + name; }

    // Everything logged so far.
    std::string log_text() const {
        // The data is copied by its length, so embedded zero bytes are kept; a null pointer gives
        // an empty string.
        size_t n = 0;
        const char* d = ox::memory_stream_data(log_, &n);
        return d ? std::string(d, n) : std::string();
    }
    bool logged(const std::string& text) const { return log_text().find(text) != std::string::npos; }

    // Puts the book into the registry's list (the registry then owns it).
    ox::Book* adopt(ox::Book* book) {
        // Takes the registry's next id and pushes the book at the front of the list, so the most
        // recently adopted book is first.
        book->id = registry_->next_id++;
        book->next = registry_->first;
        registry_->first = book;
        return book;
    }

    static void enumerate_roots(ox::RootVisitor visit, void* closure) {
        ox::registry_visit_roots(roots_, visit, closure);
    }

    std::string dir_;
    ox::BookRegistry* registry_ = nullptr;
    Stream* log_ = nullptr;
    static inline ox::BookRegistry* roots_ = nullptr;
};

// --- a small assembler --------------------------------------------------------------

struct Asm {
    std::vector<uint8_t> code;

    uint32_t here() const { return uint32_t(code.size()); }
    // Returns the offset where the instruction starts; sample_book uses it for function entry
    // points, error labels and jumps to patch later. If encode_op gives 0 bytes, the failure names
    // the op and nothing is appended.
    uint32_t op(ox::Op o, int32_t a = 0, int32_t b = 0, int32_t c = 0) {
        uint32_t at = here();
        uint8_t buf[ox::MaxInstructionLength];
        uint32_t n = ox::encode_op(buf, o, a, b, c);
        EXPECT_NE(n, 0u) << ox::OpName[uint8_t(o)];
        code.insert(code.end(), buf, buf + n);
        return at;
    }
    uint32_t push_double(double d) {
        uint32_t at = here();
        uint8_t buf[ox::MaxInstructionLength];
        uint32_t n = ox::encode_push_double(buf, d);
        code.insert(code.end(), buf, buf + n);
        return at;
    }
    // Points the jump at `at` to `target`.
    void patch_jump(uint32_t at, uint32_t target) { ox::put_i32(&code[at + 1], int32_t(target) - int32_t(at)); }
    // Copies the code into a buffer one byte longer than the code, so even empty code gets a
    // non-null buffer. The length passed is the code size and the capacity is that size plus one.
    void install(ox::Book* book) const {
        auto* bytes = static_cast<uint8_t*>(ox::xmalloc(code.size() + 1));
        if (!code.empty()) std::memcpy(bytes, code.data(), code.size());
        ox::book_set_code(book, bytes, int32_t(code.size()), int32_t(code.size() + 1));
    }
};

// --- raw image records ------------------------------------------------------------------

// An image as a list of records, so tests can drop, swap or damage single
// records. Each string is one record: its tag byte and payload.
struct Records {
    std::vector<std::string> recs;

    // Encodes v with put_u32 as four bytes, the same encoding the loader reads; be16 does the same
    // with two bytes.
    static std::string be32(uint32_t v) {
        std::string s(4, '\0');
        ox::put_u32(reinterpret_cast<uint8_t*>(s.data()), v);
        return s;
    }
    static std::string be16(uint32_t v) {
        std::string s(2, '\0');
        ox::put_u16(reinterpret_cast<uint8_t*>(s.data()), v);
        return s;
    }
    // Appends one record of five bytes: the tag, then the four-byte value. It returns *this so
    // records can be chained.
    Records& r32(uint8_t tag, uint32_t v) {
        recs.push_back(std::string(1, char(tag)) + be32(v));
        return *this;
    }
    Records& r16(uint8_t tag, uint32_t v) {
        recs.push_back(std::string(1, char(tag)) + be16(v));
        return *this;
    }
    Records& raw(const std::string& bytes) {
        recs.push_back(bytes);
        return *this;
    }
    // Index of the first record with that tag, or -1.
    int find(uint8_t tag, int from = 0) const {
        for (size_t i = size_t(from); i < recs.size(); ++i)
            if (!recs[i].empty() && uint8_t(recs[i][0]) == tag) return int(i);
        return -1;
    }
    // The new records land directly ahead of the first record with that tag, so they come before
    // it and before everything that follows it.
    void insert_before(uint8_t tag, const std::vector<std::string>& more) {
        int at = find(tag);
        recs.insert(recs.begin() + at, more.begin(), more.end());
    }
    std::string bytes() const {
        std::string s;
        for (const std::string& r : recs) s += r;
        return s;
    }

    // The image of a book with nothing in it, record for record as the
    // writer must produce it.
    static Records empty_book(const std::string& name, uint32_t default_version) {
        // Builds the records in the order the writer emits them, so the bytes of this list can be
        // compared with image_of for a new book.
        Records r;
        r.r32(1, 107).r32(28, 0);
        // The name record holds tag 2, a length that counts the terminating zero, the name, then
        // the zero; for "a.ryb" the length is 6, followed by six bytes.
        r.raw(std::string(1, '\x02') + be32(uint32_t(name.size() + 1)) + name + std::string(1, '\0'));
        r.r32(4, 0).r32(5, 0);      // names
        r.r32(3, 0).r32(7, 0);      // strings
        r.r32(30, 1);               // libraries: the default one only
        // Tag 0x1f is followed by a two-byte 0xFFFF and then the default library's version as four
        // bytes.
        r.raw(std::string(1, '\x1f') + be16(0xFFFF) + be32(default_version));
        r.r32(9, 0).r32(11, 0).r32(13, 0).r32(29, 0).r32(15, 0);
        r.r32(24, 0).r32(25, 0).r32(26, 0);  // no marks; the sentinel pair
        r.r32(27, 0);                        // no code
        return r;
    }
};

// The image string has to stay alive for the whole call, because only a pointer into it is passed.
inline ox::Book* load(const std::string& image, unsigned flags = 0) {
    return ox::book_load_bytes(reinterpret_cast<const uint8_t*>(image.data()), image.size(), flags);
}

inline std::string image_of(const ox::Book* book) {
    uint8_t* data = nullptr;
    size_t size = 0;
    // Returns an empty string if the writer fails; otherwise it copies the writer's buffer and
    // frees it.
    if (ox::book_image_bytes(book, &data, &size) != 0) return std::string();
    std::string s(reinterpret_cast<char*>(data), size);
    ox::xfree(data);
    return s;
}

// --- a book with something in every table -------------------------------------------

// Main code, then the functions `fact` and `greet`; two required libraries,
// globals with initialisers of every node type (one a constant, one a system
// variable), a book parameter, error labels and line marks.
struct Sample {
    ox::Book* book = nullptr;
    // Code offsets from the assembly below: the entries of fact and greet, their error labels, and
    // the end of all code.
    uint32_t fact = 0, greet = 0, fact_error = 0, main_error = 0, end = 0;
};

inline Sample sample_book() {
    using namespace ox;
    Sample s;
    Book* b = s.book = book_new("sample.ryb");
    // The permanent flag is one of the fields that expect_same_book compares after a round trip.
    b->permanent = 1;
    line_table_create(b);
    const int32_t x = name_add(&b->names, "x");
    const int32_t total = name_add(&b->names, "Total");
    const int32_t fact = name_add(&b->names, "fact");
    const int32_t n = name_add(&b->names, "n");
    const int32_t acc = name_add(&b->names, "acc");
    const int32_t greet = name_add(&b->names, "greet");
    const int32_t who = name_add(&b->names, "who");
    const int32_t arg = name_add(&b->names, "ARG1");
    const int32_t title = name_add(&b->names, "REPORT_TITLE");
    const int32_t table = name_add(&b->names, "table");
    const int32_t list = name_add(&b->names, "list");
    const int32_t hello = string_add(b, "hello, ");
    // Library 0 is left to the default library, so the two required libraries get the numbers
    // fake_bind hands out.
    EXPECT_EQ(library_require(b, "JSONLIB"), 2);
    EXPECT_EQ(library_require(b, "MATHLIB"), 3);

    const int32_t gx = global_add(b, uint32_t(x));
    const int32_t gtotal = global_add(b, uint32_t(total));
    // This global's name index has GlobalSysvarBit set, marking it as the system-variable global.
    const int32_t gtitle = global_add(b, uint32_t(title) | GlobalSysvarBit);
    const int32_t gtable = global_add(b, uint32_t(table));
    const int32_t glist = global_add(b, uint32_t(list));

    InitNode* i42 = init_node_new(INIT_INT);
    i42->i = 42;
    init_add(b, gx, i42);
    // InitConstBit isn't written to an image; expect_same_book compares only init_kind, which the
    // comparison relies on to leave this bit out.
    InitNode* d = init_node_new(INIT_DOUBLE | InitConstBit);
    d->d = 1.5;
    init_add(b, gtotal, d);
    InitNode* t = init_node_new(INIT_TEXT);
    t->text = xstrdup("Quarterly \"final\"");
    init_add(b, gtitle, t);
    // A FILL node keeps one element and a count of 3, unlike LIST, which chains count elements
    // through next.
    InitNode* fill = init_node_new(INIT_FILL);
    fill->count = 3;
    fill->element = init_node_new(INIT_NIL);
    init_add(b, gtable, fill);
    // The list's three elements are chained by next: an int, a keyed node whose element is the
    // text "name" followed by a string-table reference, and a double.
    InitNode* lst = init_node_new(INIT_LIST);
    lst->count = 3;
    InitNode* one = lst->element = init_node_new(INIT_INT);
    one->i = 1;
    InitNode* keyed = one->next = init_node_new(INIT_KEYED);
    keyed->element = init_node_new(INIT_TEXT);
    keyed->element->text = xstrdup("name");
    keyed->element->next = init_node_new(INIT_STRING);
    keyed->element->next->str = hello;
    InitNode* quarter = keyed->next = init_node_new(INIT_DOUBLE);
    quarter->d = -0.25;
    init_add(b, glist, lst);
    InitNode* i7 = init_node_new(INIT_INT);  // a second, newer initialiser of x
    i7->i = 7;
    init_add(b, gx, i7);

    book_param_add(b, arg);

    Asm a;
    a.op(Op::PUSH_STRING, hello);
    a.op(Op::PUSH_NAME, arg);
    a.op(Op::STRING_OP, SOP_CONCAT);
    a.op(Op::CALL_PRIM, 1, 0, 1);
    a.op(Op::POP);
    // Each line mark records the offset of the next instruction, because here() is read after the
    // previous op was appended.
    line_table_mark_at(b, 1, a.here());
    const uint32_t skip = a.op(Op::JUMP);
    s.fact = a.op(Op::ENTER, 0);
    a.op(Op::PUSH_ARG, 0);
    a.op(Op::PUSH_INT, 1);
    a.op(Op::COMPARE, CMP_LE);
    const uint32_t to_rec = a.op(Op::JUMP_IF_FALSE);
    line_table_mark_at(b, 3, a.here());
    a.op(Op::PUSH_INT, 1);
    a.op(Op::RETURN);
    line_table_mark_at(b, 4, a.here());
    // patch_jump stores the target minus the jump's own offset in the bytes after the opcode; a
    // jump at 20 aimed at 35 stores 15.
    a.patch_jump(to_rec, a.here());
    a.op(Op::PUSH_ARG, 0);
    a.op(Op::PUSH_ARG, 0);
    a.op(Op::PUSH_INT, 1);
    a.op(Op::ARITH, ARITH_SUB);
    a.op(Op::CALL, fact, 1);
    a.op(Op::ARITH, ARITH_MUL);
    a.op(Op::RETURN);
    line_table_mark_at(b, 5, a.here());
    s.fact_error = a.op(Op::PUSH_NIL);
    a.op(Op::RETURN);
    line_table_mark_at(b, 6, a.here());
    s.greet = a.op(Op::ENTER, 0);
    a.op(Op::PUSH_GLOBAL, title);
    a.op(Op::PUSH_LOCAL, 1);
    a.op(Op::STRING_OP, SOP_CONCAT);
    a.op(Op::CALL_PRIM, 2, 0, 1);
    a.op(Op::RETURN);
    line_table_mark_at(b, 9, a.here());
    a.patch_jump(skip, a.here());
    a.op(Op::PUSH_GLOBAL, x);
    a.push_double(2.5);
    a.op(Op::ARITH, ARITH_MUL);
    a.op(Op::EXIT);
    line_table_mark_at(b, 11, a.here());
    s.main_error = a.op(Op::HALT);
    line_table_mark_at(b, 12, a.here());
    s.end = a.here();
    // Installed only after every jump is patched, because install copies the bytes as they are at
    // that moment.
    a.install(b);

    FunctionRecord* f = function_add(b, fact, s.fact);
    param_add(f, n);
    local_add(f, acc, 1);
    set_error_label(f, s.fact_error);
    FunctionRecord* g = function_add(b, greet, s.greet);
    param_add(g, who);
    // who is added both as a parameter and as a local of greet.
    local_add(g, who, 1);
    // Sets the error label of the book's main code; the label of fact was set on its function
    // record just above.
    set_error_label(b, s.main_error);
    return s;
}

// --- deep comparison ------------------------------------------------------------------------

inline void expect_same_node(const ox::Book* a, const ox::InitNode* x, const ox::Book* b, const ox::InitNode* y,
                             const std::string& where) {
    // When only one side is null, the failure returns from this helper; when both are null, the
    // node is equal and nothing more is compared.
    ASSERT_EQ(x == nullptr, y == nullptr) << where;
    if (!x) return;
    EXPECT_EQ(x->target, y->target) << where;
    ASSERT_EQ(ox::init_kind(x), ox::init_kind(y)) << where;
    switch (ox::init_kind(x)) {
    case ox::INIT_INT: EXPECT_EQ(x->i, y->i) << where; break;
    // Compares the stored bits, so 0.0 and -0.0 count as different, while a NaN counts as equal to
    // an identical NaN.
    case ox::INIT_DOUBLE: EXPECT_EQ(std::memcmp(&x->d, &y->d, sizeof x->d), 0) << where; break;
    case ox::INIT_STRING:
        EXPECT_STREQ(ox::string_text(a, x->str), ox::string_text(b, y->str)) << where;
        break;
    case ox::INIT_FILL:
    case ox::INIT_LIST: EXPECT_EQ(x->count, y->count) << where; break;
    default: break;
    }
    // Walks both child chains together until both end, so a surplus child on either side meets the
    // null check above. Failure paths look like "init 3/1".
    const ox::InitNode* cx = x->element;
    const ox::InitNode* cy = y->element;
    for (int i = 0; cx || cy; ++i, cx = cx ? cx->next : nullptr, cy = cy ? cy->next : nullptr)
        expect_same_node(a, cx, b, cy, where + "/" + std::to_string(i));
}

inline void expect_same_pairs(const ox::PairList& x, const ox::PairList& y, const std::string& where) {
    // Counts must match before the items are indexed by x.count.
    ASSERT_EQ(x.count, y.count) << where;
    for (int32_t i = 0; i < x.count; ++i) {
        EXPECT_EQ(x.items[i].name, y.items[i].name) << where << " " << i;
        EXPECT_EQ(x.items[i].value, y.items[i].value) << where << " " << i;
    }
}

// Everything an image carries must be equal (the constant mark of
// initialisers is not part of an image and is not compared).
inline void expect_same_book(const ox::Book* a, const ox::Book* b) {
    EXPECT_STREQ(a->name, b->name);
    EXPECT_EQ(a->permanent, b->permanent);
    ASSERT_EQ(a->names.count, b->names.count);
    for (int32_t i = 0; i < a->names.count; ++i) EXPECT_STREQ(a->names.texts[i], b->names.texts[i]);
    ASSERT_EQ(a->strings.count, b->strings.count);
    for (int32_t i = 0; i < a->strings.count; ++i) EXPECT_STREQ(a->strings.texts[i], b->strings.texts[i]);
    ASSERT_EQ(a->libraries.count, b->libraries.count);
    for (int32_t i = 0; i < a->libraries.count; ++i) {
        EXPECT_EQ(a->libraries.items[i].name, b->libraries.items[i].name) << "library " << i;
        EXPECT_EQ(a->libraries.items[i].version, b->libraries.items[i].version) << "library " << i;
        // The bound library descriptors have to be the same objects, not just the same numbers.
        EXPECT_EQ(a->libraries.items[i].library, b->libraries.items[i].library) << "library " << i;
    }
    ASSERT_EQ(a->globals.count, b->globals.count);
    for (int32_t i = 0; i < a->globals.count; ++i) EXPECT_EQ(a->globals.items[i].name, b->globals.items[i].name);
    EXPECT_EQ(a->init_count, b->init_count);
    const ox::InitNode* x = a->inits;
    const ox::InitNode* y = b->inits;
    for (int i = 0; x || y; ++i, x = x ? x->next : nullptr, y = y ? y->next : nullptr)
        expect_same_node(a, x, b, y, "init " + std::to_string(i));
    expect_same_pairs(a->main.params, b->main.params, "book parameters");
    EXPECT_EQ(a->main.error_label, b->main.error_label);
    ASSERT_EQ(a->functions.count, b->functions.count);
    for (int32_t i = 0; i < a->functions.count; ++i) {
        const ox::FunctionRecord* f = a->functions.items[i];
        const ox::FunctionRecord* g = b->functions.items[i];
        EXPECT_EQ(f->name, g->name);
        EXPECT_EQ(f->code, g->code);
        EXPECT_EQ(f->error_label, g->error_label);
        // Each loaded function has to point back to the book it was loaded into.
        EXPECT_EQ(g->owner, b);
        expect_same_pairs(f->params, g->params, "params of function " + std::to_string(i));
        expect_same_pairs(f->locals, g->locals, "locals of function " + std::to_string(i));
    }
    ASSERT_EQ(a->lines.count, b->lines.count);
    // Line entries are compared from 1 to count inclusive; entry 0 isn't compared.
    for (int32_t i = 1; i <= a->lines.count; ++i) {
        EXPECT_EQ(a->lines.entries[i].line, b->lines.entries[i].line) << "mark " << i;
        EXPECT_EQ(a->lines.entries[i].position, b->lines.entries[i].position) << "mark " << i;
    }
    ASSERT_EQ(a->code_length, b->code_length);
    // The code bytes are compared only when there is code, so two books without code match without
    // touching their pointers.
    if (a->code_length > 0) {
        EXPECT_EQ(std::memcmp(a->code, b->code, size_t(a->code_length)), 0);
    }
}

}  // namespace booktest
