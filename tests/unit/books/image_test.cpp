// Book images: the writer's record sequence, write/read round trips, version
// and library checks, and the reader's refusal of damaged images.
#include <cstdio>
#include <fstream>
#include <string>

#include "book_fixture.h"
#include "books/image_format.h"

namespace {

using namespace booktest;
using ox::Book;

// Empty fixture, so every test below shares BookTest's helpers (image_of, load, path, logged,
// sample_book, Records) and its installed libraries.
class Image : public BookTest {};

// Log text the tests look for after at least one load in the test has been refused.
constexpr const char* LoadFailed = "FileManager : failed to load binary file.";

// The file is truncated before writing, so the probe sees exactly the given bytes; an empty string
// leaves an empty file.
void write_bytes(const std::string& file, const std::string& bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// The 7 given to empty_book is the same number the stock library's libVersion is set back to in
// the library version test.
TEST_F(Image, EmptyBookIsWrittenRecordForRecord) {
    Book* book = ox::book_new("empty.ryb");
    ox::line_table_create(book);
    const std::string image = image_of(book);
    EXPECT_EQ(image, Records::empty_book("empty.ryb", 7).bytes());

    // The written image is parsed back, and the loaded book must match the original field by
    // field.
    Book* back = load(image);
    ASSERT_NE(back, nullptr);
    expect_same_book(book, back);
    // entries 0 and 1 are the built-in libraries, bound to 0 and 1
    ASSERT_EQ(back->libraries.count, 2);
    // The built-in entries come back already bound, while a required library at index 2 stays
    // unbound with context -1, as the full round trip below shows.
    EXPECT_EQ(back->libraries.items[0].library, &installed.core);
    EXPECT_EQ(back->libraries.items[0].context, 0);
    EXPECT_EQ(back->libraries.items[1].library, &installed.stock);
    EXPECT_EQ(back->libraries.items[1].context, 1);
    ox::book_free(back);
    ox::book_free(book);
}

// The writer emits the same bytes whether or not a line table was created, so both tests compare
// against the same empty_book records.
TEST_F(Image, BookWithoutLineTableStillWritesTheSentinel) {
    Book* book = ox::book_new("empty.ryb");
    EXPECT_EQ(image_of(book), Records::empty_book("empty.ryb", 7).bytes());
    ox::book_free(book);
}

// Goes through real file streams instead of image_of, so stream opening, saving, releasing and
// reopening are all exercised.
TEST_F(Image, FullBookSurvivesTheRoundTripThroughAFile) {
    Sample s = sample_book();
    const std::string file = path("sample.ryb");
    Stream* out = ox::file_stream_open(file.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    ASSERT_EQ(ox::book_save(out, s.book), 0);
    // The output stream is released before the same path is reopened for reading.
    out->release(out);

    Stream* in = ox::file_stream_open(file.c_str(), "rb");
    ASSERT_NE(in, nullptr);
    Book* back = ox::book_load(in);
    in->release(in);
    // On failure the fixture's log text is printed, since a refused load reports through the log.
    ASSERT_NE(back, nullptr) << log_text();
    expect_same_book(s.book, back);

    // loaded positions are offsets into the loaded code
    const ox::FunctionRecord* fact = back->functions.items[0];
    // Function code positions are stored as offsets into the book's code, so the loaded offset
    // equals the one recorded when the sample was built, and the byte there is the function's
    // ENTER.
    EXPECT_EQ(fact->code, s.fact);
    EXPECT_EQ(back->code[fact->code], uint8_t(ox::Op::ENTER));
    EXPECT_EQ(back->main.error_label, s.main_error);
    // the libraries were found again and wait to be bound
    EXPECT_EQ(back->libraries.items[2].library, &installed.json);
    EXPECT_EQ(back->libraries.items[2].context, -1);
    // a second save gives the same bytes
    EXPECT_EQ(image_of(back), image_of(s.book));

    ox::book_free(back);
    ox::book_free(s.book);
}

// The helper writes the bytes to a file, probes it, and on success reads one more byte to see
// where the probe left the stream.
TEST_F(Image, ProbeReadsOnlyTheHeader) {
    Sample s = sample_book();
    const std::string image = image_of(s.book);
    const std::string file = path("probe.ryb");
    auto probe = [&](const std::string& bytes) {
        write_bytes(file, bytes);
        Stream* in = ox::file_stream_open(file.c_str(), "rb");
        int rc = ox::book_probe_header(in);
        // next stays -1 when the probe fails or when no byte follows the header.
        long next = -1;
        if (rc == 0) {
            uint8_t tag = 0;
            next = in->read(in, &tag, 1, 1) == 1 ? tag : -1;
        }
        in->release(in);
        return std::make_pair(rc, next);
    };
    // after the header comes the name blob record
    EXPECT_EQ(probe(image), std::make_pair(0, long(ox::TAG_NAME_BLOB)));
    // Only byte 4 of the image changes; 106 is also one of the versions the load test below
    // refuses.
    std::string v106 = image;
    v106[4] = 106;
    EXPECT_EQ(probe(v106).first, -1);
    // Both 14- and 16-byte prefixes must fail, so the probe needs the complete name and not only
    // the fixed header fields.
    EXPECT_EQ(probe(image.substr(0, 14)).first, -1);
    EXPECT_EQ(probe(image.substr(0, 16)).first, -1);  // name cut short
    EXPECT_EQ(probe("").first, -1);
    ox::book_free(s.book);
}

// Checks the raw image bytes: the initialiser node must appear somewhere in the image, and the
// code record must be the image's tail.
TEST_F(Image, DoubleInitialiserAndDoubleOperandAreLittleEndian) {
    Book* book = ox::book_new("d.ryb");
    int32_t g = ox::global_add(book, uint32_t(ox::name_add(&book->names, "d")));
    ox::InitNode* n = ox::init_node_new(ox::INIT_DOUBLE);
    n->d = 1.5;
    ox::init_add(book, g, n);
    Asm a;
    a.push_double(1.5);
    a.op(ox::Op::PUSH_INT, 1);
    a.install(book);
    const std::string image = image_of(book);
    const std::string node = std::string("\x0c\x00\x00\x02", 4) + std::string("\x00\x00\x00\x00\x00\x00\xf8\x3f", 8);
    EXPECT_NE(image.find(node), std::string::npos);
    // The code record's length field, 14, is the 9-byte double push (see encode_push_double) plus
    // the 5-byte PUSH_INT.
    const std::string code = std::string("\x1b\x00\x00\x00\x0e", 5) + std::string("\x03\x00\x00\x00\x00\x00\x00\xf8\x3f", 9) +
                             std::string("\x02\x00\x00\x00\x01", 5);
    EXPECT_EQ(image.substr(image.size() - code.size()), code);
    ox::book_free(book);
}

// Builds a main program that jumps over a function body placed at offset 40, so the stored
// function offset can be checked after a load.
TEST_F(Image, FunctionAtOffsetFortyLandsAtCodeStartPlusForty) {
    Book* book = ox::book_new("f.ryb");
    int32_t f = ox::name_add(&book->names, "f");
    Asm a;
    // The jump's offset is unknown until the function body is emitted, so its position is kept and
    // patched later.
    uint32_t skip = a.op(ox::Op::JUMP);
    while (a.here() < 40) a.op(ox::Op::NOP);
    a.op(ox::Op::ENTER, 0);
    a.op(ox::Op::PUSH_INT, 5);
    a.op(ox::Op::RETURN);
    // The patched jump lands on the CALL, so main skips the function body and calls it by name
    // instead.
    a.patch_jump(skip, a.here());
    a.op(ox::Op::CALL, f, 0);
    a.op(ox::Op::EXIT);
    a.install(book);
    ox::function_add(book, f, 40);
    Book* back = load(image_of(book));
    ASSERT_NE(back, nullptr);
    // Both sides are pointers into the loaded code, so this holds only if the stored offset 40 was
    // restored unchanged.
    EXPECT_EQ(back->code + back->functions.items[0]->code, back->code + 40);
    EXPECT_EQ(back->code[40], uint8_t(ox::Op::ENTER));
    ox::book_free(back);
    ox::book_free(book);
}

// The sample must contain at least one initialiser with InitConstBit set, otherwise the check on
// the loaded book would pass trivially.
TEST_F(Image, ConstantMarkIsNotStored) {
    Sample s = sample_book();
    Book* back = load(image_of(s.book));
    ASSERT_NE(back, nullptr);
    bool had_const = false;
    for (const ox::InitNode* n = s.book->inits; n; n = n->next) had_const |= (n->type & ox::InitConstBit) != 0;
    EXPECT_TRUE(had_const);
    // Every loaded initialiser has the constant bit clear, so the writer drops the mark.
    for (const ox::InitNode* n = back->inits; n; n = n->next) EXPECT_EQ(n->type & ox::InitConstBit, 0u);
    ox::book_free(back);
    ox::book_free(s.book);
}

// --- versions and libraries ----------------------------------------------------------

TEST_F(Image, OtherFormatVersionsAreRefused) {
    // Each version replaces the one in the first record of an otherwise valid empty image; all
    // four must be refused.
    for (uint32_t version : {106u, 108u, 0u, 0x6b000000u}) {
        Records r = Records::empty_book("v.ryb", 7);
        // The first record is rebuilt as tag byte 1 followed by the version in big-endian order.
        r.recs[0] = std::string(1, '\x01') + Records::be32(version);
        EXPECT_EQ(load(r.bytes()), nullptr) << version;
    }
    EXPECT_TRUE(logged(LoadFailed));
}

TEST_F(Image, ImageOfAnotherDefaultLibraryVersionIsRefused) {
    Book* book = ox::book_new("lib.ryb");
    const std::string image = image_of(book);
    ox::book_free(book);
    installed.stock.libVersion = 8;  // a new default library was installed
    EXPECT_EQ(load(image), nullptr);
    // The same bytes load again once the installed version matches, so the refusal came only from
    // the version number.
    installed.stock.libVersion = 7;
    Book* back = load(image);
    EXPECT_NE(back, nullptr);
    ox::book_free(back);
}

TEST_F(Image, RequiredLibraryMustBeFoundWithItsVersion) {
    Book* book = ox::book_new("lib.ryb");
    // The required library gets index 2, right after the two built-in entries.
    ASSERT_EQ(ox::library_require(book, "JSONLIB"), 2);
    const std::string image = image_of(book);
    ox::book_free(book);

    // A stored version of 3 no longer matches the installed 4, so the load is refused; 3 is then
    // restored to isolate the next cause.
    installed.json.libVersion = 4;
    EXPECT_EQ(load(image), nullptr);
    installed.json.libVersion = 3;
    installed.json_available = false;
    EXPECT_EQ(load(image), nullptr);
    // a tool that only looks at the image still gets it
    Book* inspected = load(image, ox::LoadInspect);
    ASSERT_NE(inspected, nullptr);
    EXPECT_EQ(inspected->libraries.items[2].library, nullptr);
    EXPECT_STREQ(ox::string_text(inspected, inspected->libraries.items[2].name), "JSONLIB");
    ox::book_free(inspected);
}

TEST_F(Image, NegativeStoredVersionTakesTheLoadedOne) {
    Book* book = ox::book_new("lib.ryb");
    ASSERT_EQ(ox::library_require(book, "MATHLIB"), 2);
    // A negative stored version makes the loader take the installed library's version, here 5,
    // instead of comparing versions.
    book->libraries.items[2].version = -1;
    Book* back = load(image_of(book));
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->libraries.items[2].version, 5);
    EXPECT_EQ(back->libraries.items[2].library, &installed.math);
    ox::book_free(back);
    ox::book_free(book);
}

// --- the writer refuses what it cannot store ---------------------------------------------

TEST_F(Image, WriterRefusesValuesBeyondTheirFields) {
    // Each case damages one field of a freshly built sample book so that it no longer fits its
    // field in the image.
    struct Case {
        const char* what;
        void (*damage)(Book*);
    };
    const Case cases[] = {
        {"function name index above 16 bits", [](Book* b) { b->functions.items[0]->name = 70000; }},
        {"parameter name index above 16 bits", [](Book* b) { b->functions.items[0]->params.items[0].name = 65536; }},
        {"local slot above 16 bits", [](Book* b) { b->functions.items[0]->locals.items[0].value = 0x10000; }},
        {"parameter position above 8 bits", [](Book* b) { b->functions.items[0]->params.items[0].value = 256; }},
        {"book parameter name above 16 bits", [](Book* b) { b->main.params.items[0].name = 0x12345; }},
        {"initialiser target above 16 bits", [](Book* b) { b->inits->target = 65536; }},
        {"library name index of FFFF", [](Book* b) { b->libraries.items[2].name = 0xFFFF; }},
        {"text initialiser never entered", [](Book* b) { b->inits->type = ox::INIT_TEXT, b->inits->text = nullptr; }},
        {"line mark beyond the code", [](Book* b) { b->lines.entries[b->lines.count].position = b->code_length + 1; }},
    };
    // A new sample for each case keeps every damage isolated from the others.
    for (const Case& c : cases) {
        Sample s = sample_book();
        c.damage(s.book);
        uint8_t* data = nullptr;
        size_t size = 0;
        // On refusal book_image_bytes must return -1 and leave no buffer behind.
        EXPECT_EQ(ox::book_image_bytes(s.book, &data, &size), -1) << c.what;
        EXPECT_EQ(data, nullptr);
        Stream* out = ox::memory_stream_open(path("never.ryb").c_str(), "wb");
        EXPECT_EQ(ox::book_save(out, s.book), -1) << c.what;
        // Starts at 1 so the check fails unless memory_stream_data really reports an empty stream,
        // showing the writer validates everything before it writes any byte.
        size_t written = 1;
        ox::memory_stream_data(out, &written);
        EXPECT_EQ(written, 0u) << c.what << ": nothing may reach the stream";
        out->release(out);
        // When the first initialiser is a text one (the text case makes it one with a null text),
        // its type is set to INIT_NIL before the book is freed.
        if (ox::init_kind(s.book->inits) == ox::INIT_TEXT) s.book->inits->type = ox::INIT_NIL;
        ox::book_free(s.book);
    }
}

TEST_F(Image, FailingStreamMakesSaveFail) {
    Sample s = sample_book();
    Stream* in = ox::file_stream_open("/dev/null", "rb");  // read-only: writes fail
    ASSERT_NE(in, nullptr);
    EXPECT_EQ(ox::book_save(in, s.book), -1);
    in->release(in);
    // A null stream is refused with -1 as well, without writing anything.
    EXPECT_EQ(ox::book_save(nullptr, s.book), -1);
    ox::book_free(s.book);
}

// --- hostile images ----------------------------------------------------------------------------

// Every prefix of a valid image, and the image with a byte appended, is refused.
TEST_F(Image, TruncatedOrExtendedImagesAreRefused) {
    // An image of N bytes gives N prefixes, from 0 bytes up to N-1, and each must load as nullptr.
    Sample s = sample_book();
    const std::string image = image_of(s.book);
    ASSERT_FALSE(image.empty());
    for (size_t n = 0; n < image.size(); ++n) {
        Book* b = load(image.substr(0, n));
        EXPECT_EQ(b, nullptr) << "prefix of " << n << " bytes";
        ox::book_free(b);
    }
    // One extra zero byte after a complete image is also refused, so the reader demands the end of
    // the file after the code.
    EXPECT_EQ(load(image + std::string(1, '\0')), nullptr);
    EXPECT_TRUE(logged(LoadFailed));
    ox::book_free(s.book);
}

// Every byte of a valid image replaced by a handful of values: the reader
// either refuses the image or returns a book it can write again.
TEST_F(Image, DamagedBytesNeverCrashTheReader) {
    Sample s = sample_book();
    const std::string image = image_of(s.book);
    // Trace level is set to 0 before the thousands of loads below.
    ox::set_trace_level(0);
    int refused = 0;
    // Up to 5 loads per byte; a value equal to the original byte is skipped, so each load sees a
    // real change.
    for (size_t i = 0; i < image.size(); ++i) {
        for (int v : {0x00, 0x01, 0x7f, 0x80, 0xff}) {
            if (uint8_t(image[i]) == v) continue;
            std::string damaged = image;
            damaged[i] = char(v);
            Book* b = load(damaged);
            if (!b) {
                ++refused;
                continue;
            }
            // Any book the reader accepts despite the damage must still pass code verification.
            EXPECT_TRUE(ox::code_verify(b, nullptr));
            ox::book_free(b);
        }
    }
    // At least one damaged image must be refused, so the loop cannot pass with a reader that
    // accepts everything.
    EXPECT_GT(refused, 0);
    ox::book_free(s.book);
}

// One hostile case: a label for failure messages and a function that edits the records of a fresh
// empty image.
struct Hostile {
    const char* what;
    void (*damage)(Records&);
};

// Cases locate records with find and add them with insert_before, using the same numbers the
// records carry as their leading byte.
const Hostile hostile_cases[] = {
    {"empty file", [](Records& r) { r.recs.clear(); }},
    {"wrong first tag", [](Records& r) { r.recs[0][0] = 'M'; }},
    {"permanent record missing", [](Records& r) { r.recs.erase(r.recs.begin() + 1); }},
    {"book name without its terminator",
     [](Records& r) { r.recs[2] = std::string(1, '\x02') + Records::be32(3) + "abc"; }},
    {"book name with an inner terminator",
     [](Records& r) { r.recs[2] = std::string(1, '\x02') + Records::be32(4) + std::string("a\0b\0", 4); }},
    {"book name length beyond the file",
     [](Records& r) { r.recs[2] = std::string(1, '\x02') + Records::be32(0x7fffffff) + "x"; }},
    {"negative book name length", [](Records& r) { r.recs[2] = std::string(1, '\x02') + Records::be32(0xffffffff); }},
    {"records out of order: globals after initialisers",
     [](Records& r) { std::swap(r.recs[r.find(9)], r.recs[r.find(11)]); }},
    {"records out of order: strings before names",
     [](Records& r) {
         // Record 4's position is taken before the swaps, so records 3 and 7 end up in the two
         // slots starting where record 4 stood.
         int names = r.find(4);
         std::swap(r.recs[names], r.recs[r.find(3)]);
         std::swap(r.recs[names + 1], r.recs[r.find(7)]);
     }},
    {"name count larger than the file", [](Records& r) { r.recs[r.find(5)] = std::string(1, '\x05') + Records::be32(0x10000000); }},
    {"negative name count", [](Records& r) { r.recs[r.find(5)] = std::string(1, '\x05') + Records::be32(0x80000000); }},
    {"name blob size larger than the file", [](Records& r) { r.recs[r.find(4)] = std::string(1, '\x04') + Records::be32(1000); }},
    {"name offset outside its blob",
     [](Records& r) {
         // A 2-byte blob with one name whose offset is 5, past the blob's end.
         r.recs[r.find(4)] = std::string(1, '\x04') + Records::be32(2) + std::string("a\0", 2);
         r.recs[r.find(5)] = std::string(1, '\x05') + Records::be32(1);
         r.insert_before(3, {std::string(1, '\x06') + Records::be32(5)});
     }},
    {"name blob without terminator",
     [](Records& r) {
         // A 2-byte blob holding one name at offset 0 with no terminating zero inside the blob.
         r.recs[r.find(4)] = std::string(1, '\x04') + Records::be32(2) + "ab";
         r.recs[r.find(5)] = std::string(1, '\x05') + Records::be32(1);
         r.insert_before(3, {std::string(1, '\x06') + Records::be32(0)});
     }},
    {"name offset into the middle of a name",
     [](Records& r) {
         // Four bytes, two names at offsets 0 and 1; offset 1 points at the second letter of the
         // first name.
         r.recs[r.find(4)] = std::string(1, '\x04') + Records::be32(4) + std::string("ab\0\0", 4);
         r.recs[r.find(5)] = std::string(1, '\x05') + Records::be32(2);
         r.insert_before(3, {std::string(1, '\x06') + Records::be32(0), std::string(1, '\x06') + Records::be32(1)});
     }},
    {"blob bytes not covered by any name",
     [](Records& r) { r.recs[r.find(4)] = std::string(1, '\x04') + Records::be32(2) + std::string("a\0", 2); }},
    {"string offset record missing",
     [](Records& r) {
         // The string blob and count are set for one string, but unlike the name cases no offset
         // record is added.
         r.recs[r.find(3)] = std::string(1, '\x03') + Records::be32(2) + std::string("s\0", 2);
         r.recs[r.find(7)] = std::string(1, '\x07') + Records::be32(1);
     }},
    {"library count 0x7fffffff", [](Records& r) { r.recs[r.find(30)] = std::string(1, '\x1e') + Records::be32(0x7fffffff); }},
    {"default library record not first",
     [](Records& r) { r.recs[r.find(31)] = std::string(1, '\x1f') + Records::be16(0) + Records::be32(7); }},
    {"library named by a string index outside the table",
     [](Records& r) {
         // The count now says two libraries, and the extra record names string index 9.
         r.recs[r.find(30)] = std::string(1, '\x1e') + Records::be32(2);
         r.insert_before(9, {std::string(1, '\x1f') + Records::be16(9) + Records::be32(3)});
     }},
    {"default library twice",
     [](Records& r) {
         // Count 2 with a copy of the existing default library record inserted, so the default
         // library appears twice.
         r.recs[r.find(30)] = std::string(1, '\x1e') + Records::be32(2);
         r.insert_before(9, {r.recs[r.find(31)]});
     }},
    {"global naming a name outside the table",
     [](Records& r) {
         r.recs[r.find(9)] = std::string(1, '\x09') + Records::be32(1);
         r.insert_before(11, {std::string(1, '\x0a') + Records::be32(3)});
     }},
    {"global count without its records", [](Records& r) { r.recs[r.find(9)] = std::string(1, '\x09') + Records::be32(2); }},
    {"initialiser of an unknown node type",
     [](Records& r) {
         r.recs[r.find(11)] = std::string(1, '\x0b') + Records::be32(1);
         r.insert_before(13, {std::string("\x0c\x00\x00\x09", 4)});
     }},
    {"string initialiser outside the string table",
     [](Records& r) {
         r.recs[r.find(11)] = std::string(1, '\x0b') + Records::be32(1);
         r.insert_before(13, {std::string("\x0c\x00\x00\x03", 4) + Records::be32(0)});
     }},
    {"array literal announcing more elements than follow",
     [](Records& r) {
         r.recs[r.find(11)] = std::string(1, '\x0b') + Records::be32(1);
         r.insert_before(13, {std::string("\x0c\x00\x00\x05", 4) + Records::be32(1000)});
     }},
    {"initialiser nested too deep",
     [](Records& r) {
         r.recs[r.find(11)] = std::string(1, '\x0b') + Records::be32(1);
         // 400 nested nodes, each announcing one child, closed by a single plain node at the
         // bottom.
         std::vector<std::string> nested(400, std::string("\x0c\x00\x00\x04", 4) + Records::be32(1));
         nested.push_back(std::string("\x0c\x00\x00\x00", 4));
         r.insert_before(13, nested);
     }},
    {"keyed element missing its value",
     [](Records& r) {
         r.recs[r.find(11)] = std::string(1, '\x0b') + Records::be32(1);
         // The keyed node is followed by only one node, so its value is missing.
         r.insert_before(13, {std::string("\x0c\x00\x00\x06", 4), std::string("\x0c\x00\x00\x00", 4)});
     }},
    {"parameter naming a name outside the table",
     [](Records& r) {
         r.recs[r.find(13)] = std::string(1, '\x0d') + Records::be32(1);
         r.insert_before(29, {std::string(1, '\x0e') + Records::be16(0)});
     }},
    {"function count larger than the file",
     [](Records& r) { r.recs[r.find(15)] = std::string(1, '\x0f') + Records::be32(100000); }},
    {"line count larger than the file",
     [](Records& r) { r.recs[r.find(24)] = std::string(1, '\x18') + Records::be32(0x7ffffffe); }},
    {"line pairs missing the sentinel", [](Records& r) { r.recs.erase(r.recs.begin() + r.find(25), r.recs.begin() + r.find(25) + 2); }},
    {"code length beyond the file", [](Records& r) { r.recs.back() = std::string(1, '\x1b') + Records::be32(64) + "\x01"; }},
    {"negative code length", [](Records& r) { r.recs.back() = std::string(1, '\x1b') + Records::be32(0xfffffff0); }},
    {"code ending inside an instruction",
     [](Records& r) { r.recs.back() = std::string(1, '\x1b') + Records::be32(3) + std::string("\x02\x00\x00", 3); }},
    {"jump outside the code",
     [](Records& r) { r.recs.back() = std::string(1, '\x1b') + Records::be32(5) + std::string("\x12\x00\x00\x01\x00", 5); }},
    {"jump into the middle of an instruction",
     [](Records& r) {
         // The JUMP at 0 has offset 6, which lands inside the 5-byte PUSH_INT occupying bytes 5 to
         // 9.
         r.recs.back() = std::string(1, '\x1b') + Records::be32(10) + std::string("\x12\x00\x00\x00\x06\x02\x00\x00\x00\x01", 10);
     }},
    {"string index outside the string table",
     [](Records& r) { r.recs.back() = std::string(1, '\x1b') + Records::be32(3) + std::string("\x04\x00\x00", 3); }},
    {"primitive of a library outside the library table",
     [](Records& r) { r.recs.back() = std::string(1, '\x1b') + Records::be32(5) + std::string("\x19\x05\x00\x00\x00", 5); }},
    {"main error label outside the code", [](Records& r) { r.recs[r.find(29)] = std::string(1, '\x1d') + Records::be32(12); }},
    {"line marks out of order",
     [](Records& r) {
         // Two line pairs are inserted ahead of record 27, the second pair carrying the first
         // pair's values reversed, over a 2-byte code.
         r.recs[r.find(24)] = std::string(1, '\x18') + Records::be32(2);
         int code = r.find(27);
         r.recs.insert(r.recs.begin() + code, {std::string(1, '\x19') + Records::be32(1), std::string(1, '\x1a') + Records::be32(2),
                                               std::string(1, '\x19') + Records::be32(2), std::string(1, '\x1a') + Records::be32(1)});
         r.recs.back() = std::string(1, '\x1b') + Records::be32(2) + std::string("\x00\x00", 2);
     }},
    {"trailing bytes after the code", [](Records& r) { r.recs.push_back("\x01"); }},
};

// Each case is built from a fresh copy of the same empty image.
TEST_F(Image, HostileImagesAreRefusedCleanly) {
    // the untouched base image loads, so each case fails for its own reason
    Book* base = load(Records::empty_book("h.ryb", 7).bytes());
    ASSERT_NE(base, nullptr);
    ox::book_free(base);
    // Every case must return nullptr; the book_free call runs on whatever load returned.
    for (const Hostile& c : hostile_cases) {
        Records r = Records::empty_book("h.ryb", 7);
        c.damage(r);
        Book* b = load(r.bytes());
        EXPECT_EQ(b, nullptr) << c.what;
        ox::book_free(b);
    }
    EXPECT_TRUE(logged(LoadFailed));
}

// A function record with a bad entry or label is refused, a good one loads.
TEST_F(Image, FunctionEntriesMustStartInstructions) {
    // With a 7-byte code of JUMP at 0, POP at 5 and RETURN at 6, only offsets 0, 5 and 6 start
    // instructions; 0 belongs to the main code and 7 is the end of the code.
    struct Case {
        const char* what;
        uint32_t entry, label;
        bool loads;
    };
    const Case cases[] = {
        {"sound", 5, 6, true},
        {"entry 0 is the main code", 0, 0, false},
        {"entry inside an instruction", 2, 0, false},
        {"entry at the end of the code", 7, 0, false},
        {"label inside an instruction", 5, 2, false},
        {"negative entry", 0xfffffffb, 0, false},
    };
    for (const Case& c : cases) {
        Records r = Records::empty_book("fn.ryb", 7);
        // Gives the image one name, "f" at offset 0, so the function record has a name to point
        // at.
        r.recs[r.find(4)] = std::string(1, '\x04') + Records::be32(2) + std::string("f\0", 2);
        r.recs[r.find(5)] = std::string(1, '\x05') + Records::be32(1);
        r.insert_before(3, {std::string(1, '\x06') + Records::be32(0)});
        r.recs[r.find(15)] = std::string(1, '\x0f') + Records::be32(1);
        // The function's records, entry and label among them, are inserted ahead of record 24.
        r.insert_before(24, {std::string(1, '\x10') + Records::be16(0), std::string(1, '\x11') + Records::be32(c.entry),
                             std::string(1, '\x1d') + Records::be32(c.label), std::string(1, '\x12') + Records::be32(0),
                             std::string(1, '\x13') + Records::be32(0)});
        // JUMP +7, POP, RETURN
        r.recs.back() = std::string(1, '\x1b') + Records::be32(7) + std::string("\x12\x00\x00\x00\x07\x0b\x16", 7);
        Book* b = load(r.bytes());
        EXPECT_EQ(b != nullptr, c.loads) << c.what;
        ox::book_free(b);
    }
}

TEST_F(Image, LoadedBookKeepsItsTextsInBlobsAndTakesNewOnes) {
    Sample s = sample_book();
    Book* back = load(image_of(s.book));
    ASSERT_NE(back, nullptr);
    const int32_t before = back->names.count;
    // After a load, ext_mark equals the name count, separating names read from the image from
    // names added later.
    EXPECT_EQ(back->names.ext_mark, before);
    // an old name is found caselessly, a new one appended as a copy
    EXPECT_EQ(ox::name_add(&back->names, "TOTAL"), 1);
    EXPECT_EQ(ox::name_add(&back->names, "fresh"), before);
    EXPECT_STREQ(ox::name_text(&back->names, before), "fresh");
    // strings copied out of their blob can be changed one by one
    ox::string_table_unblob(back);
    EXPECT_EQ(back->string_blob, nullptr);
    EXPECT_STREQ(ox::string_text(back, 0), "hello, ");
    EXPECT_EQ(ox::string_add(back, "more"), s.book->strings.count);
    ox::book_free(back);
    ox::book_free(s.book);
}

TEST_F(Image, StringSectionOfMessageFilesReplacesTheBooksStrings) {
    Sample s = sample_book();
    Book* translated = ox::book_new("sample.ryb");
    // The translated book has the same number of strings as the sample, each prefixed with "T:".
    for (int32_t i = 0; i < s.book->strings.count; ++i)
        ox::string_add(translated, (std::string("T:") + ox::string_text(s.book, i)).c_str());
    const std::string file = path("sample.msb");
    auto save_strings = [&](const Book* b) {
        Stream* out = ox::file_stream_open(file.c_str(), "wb");
        int rc = ox::book_save_strings(out, b);
        out->release(out);
        return rc;
    };
    auto load_strings = [&](Book* b) {
        Stream* in = ox::file_stream_open(file.c_str(), "rb");
        int rc = ox::book_load_strings(in, b);
        in->release(in);
        return rc;
    };
    Book* loaded = load(image_of(s.book));
    ASSERT_NE(loaded, nullptr);
    ASSERT_EQ(save_strings(translated), 0);
    // Loading the message file replaces the loaded book's strings in place, keeping their count.
    EXPECT_EQ(load_strings(loaded), 0);
    EXPECT_STREQ(ox::string_text(loaded, 0), "T:hello, ");
    EXPECT_EQ(loaded->strings.count, s.book->strings.count);

    // a message file with a different number of strings is refused
    ox::string_add(translated, "one too many");
    ASSERT_EQ(save_strings(translated), 0);
    // One string too many and the message file is refused, and the strings loaded before stay
    // unchanged.
    EXPECT_EQ(load_strings(loaded), -1);
    EXPECT_STREQ(ox::string_text(loaded, 0), "T:hello, ");

    ox::book_free(loaded);
    ox::book_free(translated);
    ox::book_free(s.book);
}

}  // namespace
