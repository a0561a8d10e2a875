// Value cells: allocation, blocks, sticky sections, flags and conversions.
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "objmem/alloc.h"
#include "objmem/heap.h"
#include "objmem_fixture.h"

namespace {

using oxtest::LogCapture;
using oxtest::ObjmemTest;

using ValueTest = ObjmemTest;

// init_object_memory is called again on top of the fixture's setup; a zero or negative size falls
// back to 32000 cells, while a positive size is used as given, with every cell of the fresh memory
// free.
TEST_F(ValueTest, BlockSizeDefaultsTo32000Cells) {
    for (int asked : {0, -5}) {
        ox::init_object_memory(asked);
        EXPECT_EQ(ox::memory_counts().total, 32000) << asked;
    }
    ox::init_object_memory(10);
    EXPECT_EQ(ox::memory_counts().total, 10);
    EXPECT_EQ(ox::memory_counts().free, 10);
}

TEST_F(ValueTest, NewCellsAreUsedNilAndHeaderBitsFollowTheLayout) {
    Value* v = root_new();
    // From the asserts, bit 1 marks a used cell, and the type field starts at bit 3, where nil is
    // 0.
    EXPECT_EQ(v->header, 2u);  // used, type nil
    EXPECT_EQ(v->bits, 0u);
    // Pins the cell size, so a change to the layout of Value fails here first.
    EXPECT_EQ(sizeof(Value), 24u);

    Value* i = rooted(ox::new_int(7));
    // Type 2 shifted into the field at bit 3, plus the used bit: 16 | 2 = 18.
    EXPECT_EQ(i->header, (2u << 3) | 2u);
    EXPECT_EQ(i->num, 7.0);
    EXPECT_EQ(ox::value_tag(ox::new_double(1.5)), ox::TagDouble);

    static const char kText[] = "a literal text";
    // The cell stores the caller's pointer, so the text must outlive the cell; a static array
    // does.
    Value* lit = ox::new_literal(kText);
    EXPECT_EQ(ox::value_tag(lit), ox::TagLiteral);
    EXPECT_EQ(lit->lit, kText);  // borrowed, not copied

    // Storing a new type keeps bits 0..2 and drops const.
    ox::make_const(i);
    EXPECT_TRUE(i->header & ox::HdrConst);
    // 0x7f8 masks bits 3 to 10, the type field, showing that make_const leaves the type alone.
    EXPECT_EQ(i->header & 0x7f8u, 2u << 3);
    ox::set_double(i, 2.5);
    EXPECT_FALSE(i->header & ox::HdrConst);
    EXPECT_EQ(i->header & 7u, 2u);
}

// Texts of up to 8 characters live inline in the cell with tag 14 and add nothing to string_bytes;
// at 9 characters the text moves to the heap and its 9 bytes are counted.
TEST_F(ValueTest, ShortTextsAreInlineAndLongOnesCountTowardTheTrigger) {
    Value* eight = rooted(ox::new_string("12345678"));
    EXPECT_EQ(ox::value_tag(eight), 14u);
    EXPECT_EQ(std::memcmp(eight->inl, "12345678", 8), 0);
    EXPECT_EQ(text_of(eight), "12345678");
    EXPECT_EQ(ox::memory_counts().string_bytes, 0u);

    Value* nine = rooted(ox::new_string("123456789"));
    EXPECT_EQ(ox::value_tag(nine), ox::TagString);
    EXPECT_EQ(ox::memory_counts().string_bytes, 9u);

    Value* empty = rooted(ox::new_string(nullptr));
    EXPECT_EQ(ox::value_tag(empty), ox::TagShort0);

    // take: the given heap text is freed once its characters are stored (the
    // sanitizer build reports a leak or double free otherwise).
    Value* taken = root_new();
    ox::set_text(taken, ox::xstrdup("abc"), true);
    EXPECT_EQ(text_of(taken), "abc");
    char* long_text = ox::xstrdup("a text longer than eight");
    ox::set_text(taken, long_text, true);
    EXPECT_EQ(text_of(taken), "a text longer than eight");
    ox::set_nil(taken);

    // set_string may be handed the cell's own text.
    Value* self = rooted(ox::new_string("abcdefgh"));
    ox::set_string(self, self->inl + 2);  // not terminated: 6 bytes then the next field
    Value* self_long = rooted(ox::new_string("a long text of many bytes"));
    // The source points 2 bytes into the heap buffer being replaced; the expected text shows it is
    // read correctly.
    ox::set_string(self_long, self_long->str + 2);
    EXPECT_EQ(text_of(self_long), "long text of many bytes");
}

// sticky_enter and sticky_leave return the new nesting level; cells made while the level is above
// 0 get bit 4 (header 6 = used | sticky), and only the leave that reaches 0 clears it.
TEST_F(ValueTest, StickySectionsNestAndOnlyTheOutermostLeaveReleases) {
    EXPECT_EQ(ox::sticky_enter(), 1);
    EXPECT_EQ(ox::sticky_enter(), 2);
    Value* v = ox::new_value();
    EXPECT_EQ(v->header, 6u);  // used | sticky
    EXPECT_EQ(ox::sticky_leave(), 1);
    EXPECT_TRUE(v->header & ox::HdrSticky);
    EXPECT_EQ(ox::sticky_leave(), 0);
    EXPECT_FALSE(v->header & ox::HdrSticky);
    EXPECT_EQ(ox::memory_counts().sticky, 0);

    // sticky_drop lowers the level without releasing anything.
    ox::sticky_enter();
    Value* w = ox::new_value();
    // After the drop, w is still sticky; the next outermost enter and leave pair clears it, so a
    // release also covers cells marked in an earlier section.
    ox::sticky_drop();
    EXPECT_EQ(ox::sticky_level(), 0);
    EXPECT_TRUE(w->header & ox::HdrSticky);
    ox::sticky_enter();
    ox::sticky_leave();
    EXPECT_FALSE(w->header & ox::HdrSticky);
}

// kind is the result of to_number as the asserts use it: 2 for a reading as an integer, 4 for a
// double, -1 for a value that is not a number.
struct NumberCase {
    const char* text;
    int kind;
    double value;
};

TEST_F(ValueTest, TextsReadAsNumbers) {
    // The cases show that leading blanks are skipped, trailing characters are ignored, hex, inf
    // and nan read as 0, and a missing exponent after e is dropped; "1e-5" gives a double, while
    // "1e-20" gives the integer 0.
    const NumberCase cases[] = {
        {"1.0", 4, 1.0},      {"12", 2, 12},         {"1e3", 2, 1000},      {"1e-5", 4, 1e-5},
        {"  42abc", 2, 42},   {"abc", 2, 0},         {"", 2, 0},            {"-7", 2, -7},
        {"+3", 2, 3},         {"-15e-1", 4, -1.5},   {"2.5e1", 4, 25},      {".5", 4, 0.5},
        {"-0", 2, 0},         {"0x1A", 2, 0},        {"inf", 2, 0},         {"nan", 2, 0},
        {"1e", 2, 1},         {"12.", 4, 12},        {"x.5", 4, 0},         {"123456789012", 2, 123456789012.0},
        {"\t 9", 2, 9},       {"1e-20", 2, 0},
    };
    for (const NumberCase& c : cases) {
        // Preset to -99 so that a case leaving out unwritten cannot pass by accident.
        double out = -99;
        Value* v = ox::new_string(c.text);
        EXPECT_EQ(ox::to_number(v, &out), c.kind) << c.text;
        EXPECT_EQ(out, c.value) << c.text;
        EXPECT_FALSE(std::signbit(out) && out == 0) << c.text << ": an int never reads as -0";
    }
    double out = -1;
    // nil and a null literal read as integer 0, a double as kind 4 and an array as -1, with out
    // then left at its previous value.
    EXPECT_EQ(ox::to_number(ox::new_value(), &out), 2);
    EXPECT_EQ(out, 0);
    EXPECT_EQ(ox::to_number(ox::new_literal(nullptr), &out), 2);
    EXPECT_EQ(out, 0);
    EXPECT_EQ(ox::to_number(ox::new_double(2.0), &out), 4);
    EXPECT_EQ(ox::to_number(ox::make_array(ox::new_value(), 0), &out), -1);
    // A long text reads the same way as a short one.
    EXPECT_EQ(ox::to_number(ox::new_string("   1000000000.25"), &out), 4);
    EXPECT_EQ(out, 1000000000.25);
}

// to_int truncates toward zero; anything outside the 32-bit range, including NaN, both infinities
// and the text "1e300", gives INT32_MIN, so 2147483647 survives but 2147483648 does not; nil and
// arrays give 0.
TEST_F(ValueTest, ToIntTruncatesAndMapsEverythingOutOfRangeToIntMin) {
    ox::StickySection keep;  // the table's cells stay alive
    struct {
        Value* v;
        int want;
    } cases[] = {
        {ox::new_double(3.9), 3},
        {ox::new_double(-3.9), -3},
        {ox::new_double(5e9), INT32_MIN},
        {ox::new_double(-5e9), INT32_MIN},
        {ox::new_double(2147483647.0), 2147483647},
        {ox::new_double(2147483648.0), INT32_MIN},
        {ox::new_double(-2147483648.9), INT32_MIN},
        {ox::new_double(std::numeric_limits<double>::quiet_NaN()), INT32_MIN},
        {ox::new_double(std::numeric_limits<double>::infinity()), INT32_MIN},
        {ox::new_double(-std::numeric_limits<double>::infinity()), INT32_MIN},
        {ox::new_string("1e3"), 1000},
        {ox::new_string("1e300"), INT32_MIN},
        {ox::new_string("-2.5"), -2},
        {ox::new_value(), 0},
        {ox::make_array(ox::new_value(), 3), 0},
    };
    for (const auto& c : cases) EXPECT_EQ(ox::to_int(c.v), c.want) << text_of(c.v);
    EXPECT_EQ(ox::to_double(ox::new_string("2.25")), 2.25);
    // Unlike to_number's -1, to_double gives 0.0 for an array.
    EXPECT_EQ(ox::to_double(ox::make_array(ox::new_value(), 1)), 0.0);
}

// is_false returns 1 for nil, the empty text, zero numbers of both signs and one-character texts
// such as "0", "a" and "-", but 0 for "7", literal "1", longer texts, NaN and an empty array.
TEST_F(ValueTest, TruthTest) {
    ox::StickySection keep;  // the table's cells stay alive
    Value* empty_array = ox::make_array(ox::new_value(), 0);
    struct {
        Value* v;
        int is_false;
    } cases[] = {
        {ox::new_value(), 1},
        {ox::new_string(""), 1},
        {ox::new_int(0), 1},
        {ox::new_double(0.0), 1},
        {ox::new_double(-0.0), 1},
        {ox::new_string("0"), 1},
        {ox::new_string("a"), 1},
        {ox::new_string("-"), 1},
        {ox::new_literal(""), 1},
        {ox::new_literal(nullptr), 1},
        {ox::new_string("00"), 0},
        {ox::new_string(" 1"), 0},
        {ox::new_string("0.5"), 0},
        {ox::new_string("ab"), 0},
        {ox::new_string("7"), 0},
        {ox::new_string("a longer text"), 0},
        {ox::new_literal("1"), 0},
        {ox::new_int(-1), 0},
        {ox::new_double(std::numeric_limits<double>::quiet_NaN()), 0},
        {empty_array, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(ox::is_false(c.v), c.is_false) << text_of(c.v);
}

TEST_F(ValueTest, ValueTextFormatsAndCuts) {
    EXPECT_EQ(text_of(ox::new_int(3)), "3");
    EXPECT_EQ(text_of(ox::new_double(3)), "3.000000");
    EXPECT_EQ(text_of(ox::new_integer(-0.0)), "0");
    EXPECT_EQ(text_of(ox::new_integer(1e15)), "1000000000000000");
    EXPECT_EQ(text_of(ox::new_integer(-123456789012.0)), "-123456789012");
    EXPECT_EQ(text_of(ox::new_integer(1e20)), "100000000000000000000");
    EXPECT_EQ(text_of(ox::new_literal(nullptr)), "");
    EXPECT_EQ(text_of(ox::new_value()), "<none>");
    EXPECT_EQ(text_of(rooted(ox::make_array(root_new(), 2))), "<none>");

    // A five-character text into a capacity of 2.
    char buf[8];
    std::memset(buf, 'x', sizeof buf);
    // Capacity 2 for "hello": two characters are copied, a terminator follows, and len reports 2.
    int len = 2;
    ox::value_text(ox::new_string("hello"), buf, &len);
    EXPECT_EQ(len, 2);
    EXPECT_STREQ(buf, "he");

    // nil into a buffer: empty text, length left alone.
    len = 5;
    ox::value_text(ox::new_value(), buf, &len);
    EXPECT_EQ(len, 5);
    EXPECT_STREQ(buf, "");

    char* copy = ox::to_new_string(ox::new_double(-2.5));
    EXPECT_STREQ(copy, "-2.500000");
    ox::free_text(copy);
    // nil and arrays have no text to copy, so the result is null; free_text accepts null.
    EXPECT_EQ(ox::to_new_string(ox::new_value()), nullptr);
    EXPECT_EQ(ox::to_new_string(ox::make_array(root_new(), 1)), nullptr);
    ox::free_text(nullptr);
    // The largest doubles fit the number text.
    char* big = ox::to_new_string(ox::new_double(-1.7976931348623157e308));
    // 1.797...e308 has 309 integer digits; with the sign, the point and six decimals that is 1 +
    // 309 + 1 + 6 = 317 characters.
    EXPECT_EQ(std::strlen(big), 317u);
    ox::free_text(big);
}

TEST_F(ValueTest, NullValuesAreLoggedAndGiveTheNeutralResult) {
    LogCapture log(3);
    double d = 5;
    int len = 4;
    char buf[8] = "xyz";
    EXPECT_EQ(ox::to_number(nullptr, &d), -1);
    EXPECT_EQ(ox::to_int(nullptr), 0);
    EXPECT_EQ(ox::to_double(nullptr), 0.0);
    EXPECT_EQ(ox::to_new_string(nullptr), nullptr);
    EXPECT_EQ(ox::value_text(nullptr, buf, &len), 0);
    EXPECT_STREQ(buf, "xyz");
    EXPECT_EQ(ox::make_const(nullptr), -1);
    EXPECT_EQ(ox::is_false(nullptr), 0);
    EXPECT_EQ(ox::is_array(nullptr), 0);
    EXPECT_EQ(ox::is_nil(nullptr), 0);
    EXPECT_EQ(ox::set_text(nullptr, "x", false), -1);
    EXPECT_EQ(ox::set_string(nullptr, "x"), -1);
    EXPECT_EQ(ox::set_int(nullptr, 1), -1);
    // Each of the 12 null calls above logs exactly one line that carries both the ObjectManager
    // tag and the assertion text, and returns -1 for setters and 0 or null for queries.
    EXPECT_EQ(log.count("ObjectManager"), 12);
    EXPECT_EQ(log.count("Object assertion failed"), 12);

    // Below level 3 the assertion is silent.
    LogCapture quiet(2);
    EXPECT_EQ(ox::to_int(nullptr), 0);
    EXPECT_EQ(quiet.text(), "");
}

TEST(AllocTest, NullTextCopyIsReportedAndGivesNull) {
    testing::internal::CaptureStdout();
    EXPECT_EQ(ox::xstrdup(nullptr), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "NULL src is specified\n");
}

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer's allocator must answer an impossible request with null, as
// the C library does, for the allocation wrappers' own handling to show.
extern "C" const char* __asan_default_options() { return "allocator_may_return_null=1"; }
#endif

// A request of 2^62 bytes cannot be met, so xmalloc must end the process with exit status 2.
TEST(AllocDeathTest, ExhaustedHeapEndsTheProcessWithStatus2) {
    EXPECT_EXIT(
        {
            // More than any address space holds: the allocator must refuse.
            void* p = ox::xmalloc(size_t(1) << 62);
            std::printf("%p", p);
        },
        testing::ExitedWithCode(2), "");
    // The message goes to standard output, which the death test does not
    // capture: check it in a child of our own.
    fflush(stdout);
    // The child's standard output goes into this pipe, so the parent can read the message.
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    pid_t pid = fork();
    // In the child, fd 1 becomes the pipe's write end; xrealloc of null must act as an allocation
    // and exit with 2, and _exit(0) is reached only if it returns, which the status check then
    // rejects.
    if (pid == 0) {
        dup2(fds[1], 1);
        ox::xrealloc(nullptr, size_t(1) << 62);
        _exit(0);
    }
    // The parent closes its write end so that read sees end of file once the child is gone.
    close(fds[1]);
    char buf[128] = {};
    ssize_t n = read(fds[0], buf, sizeof buf - 1);
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    // A failed read gives n of -1, which is treated as an empty message rather than used as a
    // length.
    EXPECT_EQ(std::string(buf, n > 0 ? size_t(n) : 0), "Insufficient memory, quitting program.\n");
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2);
}

}  // namespace
