// Operators on values, the pattern matches, assignment and copying.
#include <cmath>
#include <cstring>
#include <deque>
#include <string>

#include "objmem/valueops.h"
#include "objmem_fixture.h"

namespace {

using oxtest::LogCapture;
using oxtest::ObjmemTest;

class ValueOpsTest : public ObjmemTest {
protected:
    // Operands of the tables: "i:3" int, "d:2.5" double, "s:text" string,
    // "l:text" literal, "nil", "arr" a two-element array, "null" no value.
    static Value* make(const std::string& operand) {
        if (operand == "null") return nullptr;
        if (operand == "nil") return rooted(ox::new_value());
        if (operand == "arr") return rooted(ox::make_array(ox::new_value(), 2));
        std::string body = operand.substr(2);
        switch (operand[0]) {
        case 'i': return rooted(ox::new_int(std::stoi(body)));
        case 'd': return rooted(ox::new_double(std::stod(body)));
        case 's': return rooted(ox::new_string(body.c_str()));
        case 'l': return rooted(ox::new_literal(literal_copy(body)));
        }
        ADD_FAILURE() << "bad operand " << operand;
        return nullptr;
    }
    // Literal texts must outlive their cells: kept for the whole run (a deque
    // never moves its elements).
    static const char* literal_copy(const std::string& s) {
        static std::deque<std::string> keep;
        keep.push_back(s);
        return keep.back().c_str();
    }
    // "i:5", "d:1.5", "s:text", "nil" or "null" for a result.
    static std::string describe(const Value* v) {
        if (!v) return "null";
        switch (ox::value_tag(v)) {
        case ox::TagNil: return "nil";
        case ox::TagInt: return "i:" + text_of(v);
        case ox::TagDouble: return "d:" + text_of(v);
        case ox::TagArray: return "arr";
        default: return "s:" + text_of(v);
        }
    }
};

struct BinaryCase {
    const char* a;
    const char* b;
    int op;
    const char* want;
};

TEST_F(ValueOpsTest, Arithmetic) {
    // The capture is opened at level 2 before the table is built. The four rows divided by zero
    // are 1/0, 1.5/0, 5 mod 0 and 5.5 mod "0", and they are counted after the loop.
    LogCapture log(2);
    // Text operands are read as numbers: "3" keeps the sum an int, "3.0" makes it a double, "1e3"
    // reads as 1000, and a non-numeric literal counts as 0. Division truncates toward zero (-7/2
    // gives -3), and mod keeps the dividend's sign (-7 mod 3 gives -1). A zero divisor yields a
    // zero of the result's kind. Null and nil act as 0, an array operand yields null, and unknown
    // codes 0 and 9 yield zero. The last row expects 4000000000, so the int sum does not wrap at
    // 32 bits.
    const BinaryCase cases[] = {
        {"i:2", "s:3", ox::ARITH_ADD, "i:5"},
        {"i:2", "s:3.0", ox::ARITH_ADD, "d:5.000000"},
        {"i:7", "i:2", ox::ARITH_DIV, "i:3"},
        {"i:-7", "i:2", ox::ARITH_DIV, "i:-3"},
        {"i:-1", "i:2", ox::ARITH_DIV, "i:0"},  // never -0
        {"i:-7", "i:7", ox::ARITH_MOD, "i:0"},
        {"i:-7", "i:3", ox::ARITH_MOD, "i:-1"},
        {"d:7.5", "i:2", ox::ARITH_MOD, "d:1.500000"},
        {"i:1", "i:0", ox::ARITH_DIV, "i:0"},
        {"d:1.5", "i:0", ox::ARITH_DIV, "d:0.000000"},
        {"i:5", "i:0", ox::ARITH_MOD, "i:0"},
        {"d:5.5", "s:0", ox::ARITH_MOD, "d:0.000000"},
        {"i:3", "i:4", ox::ARITH_MUL, "i:12"},
        {"i:3", "d:0.5", ox::ARITH_SUB, "d:2.500000"},
        {"null", "i:4", ox::ARITH_SUB, "i:-4"},
        {"nil", "null", ox::ARITH_ADD, "i:0"},
        {"s:1e3", "i:1", ox::ARITH_ADD, "i:1001"},
        {"l:abc", "i:1", ox::ARITH_ADD, "i:1"},
        {"arr", "i:1", ox::ARITH_ADD, "null"},
        {"i:1", "arr", ox::ARITH_MUL, "null"},
        {"i:1", "i:2", 0, "i:0"},
        {"d:1", "i:2", 9, "d:0.000000"},
        {"i:2000000000", "i:2000000000", ox::ARITH_ADD, "i:4000000000"},
    };
    // Each row makes fresh operands, so one row's result cannot feed into the next. The streamed
    // text names the failing row.
    for (const BinaryCase& c : cases)
        EXPECT_EQ(describe(ox::arith(make(c.a), make(c.b), c.op)), c.want) << c.a << " op" << c.op << " " << c.b;
    // Each of the four divisions by zero is logged at level 2.
    EXPECT_EQ(log.count("floating zero divide occured"), 4);
}

// This runs the same mod by zero as the table, but at capture level 1. The result is still 0 and
// nothing is written, so the message appears only from level 2 up.
TEST_F(ValueOpsTest, DivisionByZeroIsSilentBelowLevel2) {
    LogCapture log(1);
    EXPECT_EQ(describe(ox::arith(make("i:1"), make("i:0"), ox::ARITH_MOD)), "i:0");
    EXPECT_EQ(log.text(), "");
}

// Zero numbers, the text "0", text that is not a number ("abc"), nil and null all count as false
// and negate to 1. The values 5, the text "1" and an array count as true.
TEST_F(ValueOpsTest, LogicalNot) {
    const std::pair<const char*, const char*> cases[] = {
        {"i:0", "i:1"}, {"i:5", "i:0"}, {"d:0.0", "i:1"}, {"s:0", "i:1"}, {"s:abc", "i:1"},
        {"s:1", "i:0"}, {"nil", "i:1"}, {"null", "i:1"}, {"arr", "i:0"},
    };
    for (auto [a, want] : cases) EXPECT_EQ(describe(ox::unary(make(a), ox::UNARY_NOT)), want) << a;
    // A code other than UNARY_NOT leaves a zero operand as i:0, so negation happens only for that
    // code.
    EXPECT_EQ(describe(ox::unary(make("i:0"), 1)), "i:0");
}

// Comparison is numeric: the text "10" is greater than "9", although it would sort first as text.
// AND and OR use truth values, so "x" is false. An array compares equal to 1, and nil equals 0.
// Codes 6 and 42 give 0. A null operand gives a null result, and it accounts for the single
// assertion message counted below.
TEST_F(ValueOpsTest, NumericComparison) {
    const BinaryCase cases[] = {
        {"i:1", "s:1", ox::CMP_EQ, "i:1"},     {"i:1", "d:1.5", ox::CMP_LT, "i:1"},
        {"i:2", "i:1", ox::CMP_GT, "i:1"},     {"i:2", "i:2", ox::CMP_LE, "i:1"},
        {"i:1", "i:2", ox::CMP_GE, "i:0"},     {"i:1", "i:2", ox::CMP_NE, "i:1"},
        {"i:1", "s:x", ox::CMP_AND, "i:0"},    {"i:0", "s:2", ox::CMP_OR, "i:1"},
        {"arr", "i:1", ox::CMP_EQ, "i:1"},     {"arr", "arr", ox::CMP_AND, "i:1"},
        {"nil", "i:0", ox::CMP_EQ, "i:1"},     {"i:1", "i:1", 6, "i:0"},
        {"i:1", "i:1", 42, "i:0"},             {"null", "i:1", ox::CMP_EQ, "null"},
        {"s:10", "s:9", ox::CMP_GT, "i:1"},
    };
    // The capture starts after the table is built, which is fine because the table holds only
    // strings. The operands are made inside the loop.
    LogCapture log(3);
    for (const BinaryCase& c : cases)
        EXPECT_EQ(describe(ox::compare(make(c.a), make(c.b), c.op)), c.want) << c.a << " op" << c.op << " " << c.b;
    EXPECT_EQ(log.count("Object assertion failed"), 1);
}

// Concatenation turns numbers into text (2 becomes "2.000000"). Nil, arrays and null act as empty
// text. SEQ compares texts, so int 10 equals "10" but double 1 ("1.000000") does not equal "1".
// Both sides of arr against null are empty, so they compare equal. Codes 0 and 10 give nil.
TEST_F(ValueOpsTest, StringOperations) {
    const BinaryCase cases[] = {
        {"s:ab", "s:cd", ox::SOP_CONCAT, "s:abcd"},
        {"s:abcd", "s:efghi", ox::SOP_CONCAT, "s:abcdefghi"},
        {"i:1", "d:2", ox::SOP_CONCAT, "s:12.000000"},
        {"nil", "arr", ox::SOP_CONCAT, "s:"},
        {"null", "l:lit", ox::SOP_CONCAT, "s:lit"},
        {"s:ab", "s:abc", ox::SOP_SLT, "i:1"},
        {"s:abc", "s:ab", ox::SOP_SLT, "i:0"},
        {"s:ab", "s:ab", ox::SOP_SLE, "i:1"},
        {"i:10", "s:10", ox::SOP_SEQ, "i:1"},
        {"d:1", "s:1", ox::SOP_SEQ, "i:0"},
        {"s:b", "s:abc", ox::SOP_SGT, "i:1"},
        {"s:\xC3", "s:z", ox::SOP_SGT, "i:1"},  // unsigned bytes
        {"s:a", "s:a", ox::SOP_SNE, "i:0"},
        {"s:a", "s:b", ox::SOP_SGE, "i:0"},
        {"nil", "l:", ox::SOP_SEQ, "i:1"},
        {"arr", "null", ox::SOP_SEQ, "i:1"},
        {"s:a", "s:b", 0, "nil"},
        {"s:a", "s:b", 10, "nil"},
    };
    for (const BinaryCase& c : cases)
        EXPECT_EQ(describe(ox::string_op(make(c.a), make(c.b), c.op)), c.want) << c.a << " op" << c.op << " " << c.b;

    // A number operand is cut to 64 characters of its text.
    Value* huge = make("d:1e100");
    // "%" matches any text, so the LIKE alone only shows that the long number text is accepted.
    Value* r = ox::string_op(huge, make("s:%"), ox::SOP_LIKE);
    EXPECT_EQ(describe(r), "i:1");
    // A double is written with six decimals, so 1e100 runs far past 64 characters. The cut copy
    // here is equal under SEQ only if the operator saw exactly the first 64 characters.
    std::string cut = text_of(huge).substr(0, 64);
    EXPECT_EQ(describe(ox::string_op(huge, rooted(ox::new_string(cut.c_str())), ox::SOP_SEQ)), "i:1");
}

TEST_F(ValueOpsTest, ConcatenationStopsAtAZeroByteOnlyInLongResults) {
    // The operands are built with explicit lengths so that embedded zero bytes survive. The result
    // is read back through its stored length, not up to a terminator.
    auto concat_of = [&](std::string a, std::string b) {
        Value* r = ox::string_op(rooted(ox::new_string_n(a.data(), a.size())),
                                 rooted(ox::new_string_n(b.data(), b.size())), ox::SOP_CONCAT);
        size_t len = 0;
        const char* text = ox::string_chars(r, &len);
        return std::string(text, len);
    };
    using namespace std::string_literals;
    EXPECT_EQ(concat_of("ab\0"s, "cd"), "ab\0cd"s);              // short: every byte kept
    // The result here is 14 bytes, so it is long, and only the bytes before the zero ("ab")
    // remain. The next row is 13 bytes and keeps "0123456789x". The short case above is 5 bytes
    // and keeps every byte.
    EXPECT_EQ(concat_of("ab\0c"s, "0123456789"), "ab");           // long: cut inside a
    EXPECT_EQ(concat_of("0123456789", "x\0y"s), "0123456789x");   // long: cut inside b
    EXPECT_EQ(concat_of("0123456789", "abc"), "0123456789abc");
}

// The loop's forms: a temporary left operand grows in place, anything else is
// copied; an assignment takes a temporary's characters over and copies the
// rest. Values that are not temporaries never change.
TEST_F(ValueOpsTest, TemporariesGrowInPlaceAndAreTakenOver) {
    Value* base = rooted(ox::new_string("0123456789"));
    // The 11-character result comes back marked temporary, while base, the source, stays unmarked.
    Value* t = ox::concat_temporary(base, rooted(ox::new_string("a")));
    rooted(t);
    EXPECT_TRUE(ox::is_temporary(t));
    EXPECT_FALSE(ox::is_temporary(base));
    // The int 42 is appended as its text "42". The same cell comes back, so the growth happened in
    // place.
    Value* same = ox::concat_temporary(t, rooted(ox::new_int(42)));
    EXPECT_EQ(same, t);
    EXPECT_EQ(text_of(t), "0123456789a42");
    EXPECT_EQ(text_of(base), "0123456789");

    // once marked shared, the value is copied like any other
    ox::clear_temporary(t);
    // With the mark cleared, t is treated like any shared value: a new cell is returned and t's
    // text stays as it was.
    Value* copy = rooted(ox::concat_temporary(t, rooted(ox::new_string("!"))));
    EXPECT_NE(copy, t);
    EXPECT_EQ(text_of(t), "0123456789a42");

    // a short result is never temporary; appending grows across many steps
    EXPECT_FALSE(ox::is_temporary(rooted(ox::concat_temporary(rooted(ox::new_string("a")), rooted(ox::new_string("b"))))));
    // This starts a new 11-character temporary from base. After 2000 appends of three characters,
    // the expected text is 6011 characters long.
    Value* grown = rooted(ox::concat_temporary(base, rooted(ox::new_string("-"))));
    std::string want = "0123456789-";
    for (int i = 0; i < 2000; ++i) {
        // Each appended operand is a fresh allocation, so it is rooted on every step.
        grown = ox::concat_temporary(grown, rooted(ox::new_string("xyz")));
        want += "xyz";
    }
    EXPECT_EQ(text_of(grown), want);

    Value* target = root_new();
    // The characters move into target: grown becomes nil afterwards, and target does not inherit
    // the temporary mark.
    ox::assign_temporary(target, grown);
    EXPECT_EQ(text_of(target), want);
    EXPECT_EQ(ox::value_tag(grown), ox::TagNil);  // its characters moved
    EXPECT_FALSE(ox::is_temporary(target));
    ox::assign_temporary(target, base);             // not temporary: copied
    EXPECT_EQ(text_of(base), "0123456789");
    EXPECT_EQ(text_of(target), "0123456789");

    // a const target refuses the temporary and keeps it
    Value* fixed = rooted(ox::new_string("fixed"));
    ox::make_const(fixed);
    Value* temp = rooted(ox::concat_temporary(base, rooted(ox::new_string("-t"))));
    // A const target returns without taking anything, so both texts are checked unchanged.
    ox::assign_temporary(fixed, temp);
    EXPECT_EQ(text_of(fixed), "fixed");
    EXPECT_EQ(text_of(temp), "0123456789-t");
}

// An operator stores its result in a temporary number operand (the right
// one first), never in a variable's cell; the result is the same either way.
TEST_F(ValueOpsTest, ArithmeticReusesTemporaryOperandsOnly) {
    Value* var = rooted(ox::new_int(7));
    Value* konst = rooted(ox::new_int(2));
    // Setting HdrTemp directly makes an ordinary int act as a temporary operand.
    konst->header |= ox::HdrTemp;
    // The difference 7 - 2 = 5 lands in konst, the right operand. var, a plain value, keeps 7.
    Value* r = ox::arith_temporary(var, konst, ox::ARITH_SUB);
    EXPECT_EQ(r, konst);
    EXPECT_EQ(describe(r), "i:5");
    EXPECT_EQ(describe(var), "i:7");
    EXPECT_TRUE(ox::is_temporary(r));

    Value* plain = rooted(ox::new_int(3));
    // Neither operand is temporary, so a new cell carries the result, and that cell is itself
    // marked temporary.
    Value* fresh = rooted(ox::arith_temporary(var, plain, ox::ARITH_MUL));
    EXPECT_NE(fresh, var);
    EXPECT_NE(fresh, plain);
    EXPECT_EQ(describe(fresh), "i:21");
    EXPECT_TRUE(ox::is_temporary(fresh));

    // the kind of the result follows the operands, also in a reused cell; an
    // integer result never holds -0
    Value* half = rooted(ox::new_double(0.5));
    half->header |= ox::HdrTemp;
    // A double right operand reused as the result cell must describe the same as the plain arith
    // result, here 7 + 0.5.
    EXPECT_EQ(describe(ox::arith_temporary(var, half, ox::ARITH_ADD)), describe(ox::arith(var, rooted(ox::new_double(0.5)), ox::ARITH_ADD)));
    Value* minus = rooted(ox::new_int(-1));
    Value* two = rooted(ox::new_int(2));
    two->header |= ox::HdrTemp;
    // The quotient -1 / 2 truncates to 0. The signbit check reads the cell's num directly, which
    // shows the stored zero has no sign.
    Value* q = ox::arith_temporary(minus, two, ox::ARITH_DIV);
    EXPECT_EQ(describe(q), "i:0");
    EXPECT_FALSE(std::signbit(q->num));

    // a temporary text is not a number cell to store into
    Value* text = rooted(ox::concat_temporary(rooted(ox::new_string("0123456789")), rooted(ox::new_string("1"))));
    // The temporary holds text, not a number, so the sum gets a new cell and the text is left
    // unchanged.
    Value* sum = rooted(ox::arith_temporary(var, text, ox::ARITH_ADD));
    EXPECT_NE(sum, text);
    EXPECT_EQ(text_of(text), "01234567891");
}

// "%" matches any run and "_" matches exactly one character. "#" makes the next character literal,
// and a trailing "#" is itself literal ("a#" matches "a#"). Matching is case-sensitive and must
// cover the whole subject, so "%b" fails on "abc".
TEST_F(ValueOpsTest, LikeMatchesWholeTexts) {
    struct {
        const char* subject;
        const char* pattern;
        int want;
    } cases[] = {
        {"abc", "a%", 1},    {"abc", "%c", 1},    {"abc", "a_c", 1},   {"abc", "%", 1},
        {"abc", "ab_c", 0},  {"abc", "A%", 0},    {"50%", "50#%", 1},  {"500", "50#%", 0},
        {"", "", 1},         {"a", "", 0},        {"", "%", 1},        {"", "_", 0},
        {"a_b", "a#_b", 1},  {"axb", "a#_b", 0},  {"a#", "a##", 1},    {"a#", "a#", 1},
        {"abcbc", "%bc", 1}, {"abcbd", "a%b%d", 1}, {"ab", "a%%b", 1}, {"abc", "%b", 0},
        {"aXbXc", "a%b%c", 1}, {"mississippi", "m%iss%ppi", 1}, {"mississippi", "m%iss%ppx", 0},
        {"abc", "abc%", 1},  {"abc", "abcd", 0},  {"abc", "ab", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(ox::like(c.subject, c.pattern), c.want) << c.subject << " ~ " << c.pattern;
    // Two null pointers match, giving the same result as an empty subject against an empty
    // pattern.
    EXPECT_EQ(ox::like(nullptr, nullptr), 1);

    // Many "%" against a long subject stay fast (no exponential search).
    std::string subject(20000, 'a');
    // The pattern is fifty "%a" pairs followed by "%b", against 20000 'a's with no 'b'. A naive
    // backtracker would try a combinatorial number of splits before failing.
    std::string pattern;
    for (int i = 0; i < 50; ++i) pattern += "%a";
    pattern += "%b";
    EXPECT_EQ(ox::like(subject.c_str(), pattern.c_str()), 0);
}

// The plain backtracking reading of LIKE: "%" tries the rest of the pattern
// against every suffix, the longest first.
static bool like_reference(const char* s, const char* p) {
    // With the pattern used up, the match succeeds only if the subject is used up too.
    if (!*p) return !*s;
    if (*p == '%') {
        // t starts at the terminator, so "%" first takes the whole rest. t is checked against s
        // only after trying it, so the empty run at s is tried last.
        for (const char* t = s + std::strlen(s);; --t) {
            if (like_reference(t, p + 1)) return true;
            if (t == s) return false;
        }
    }
    // Every token other than "%" needs one subject character.
    if (!*s) return false;
    // "#" escapes only when a character follows it. A final "#" falls through to the next line and
    // matches a literal '#'.
    if (*p == '#' && p[1]) return *s == p[1] && like_reference(s + 1, p + 2);
    if (*p == '_' || *p == *s) return like_reference(s + 1, p + 1);
    return false;
}

TEST_F(ValueOpsTest, LikeAgreesWithPlainBacktracking) {
    uint32_t state = 7;
    // This is a linear congruential generator with a fixed seed, so every run checks the same
    // 20000 pairs.
    auto next = [&state] { return state = state * 1664525u + 1013904223u; };
    static const char kSubject[] = "ab%_#";
    static const char kPattern[] = "ab%_#%";
    for (int round = 0; round < 20000; ++round) {
        std::string subject, pattern;
        // Subjects are 0 to 6 characters long and include the special characters too. The shift by
        // 8 skips the low bits, which repeat with short periods in a power-of-two modulus
        // generator.
        for (uint32_t i = 0, n = next() % 7; i < n; ++i) subject += kSubject[(next() >> 8) % 5];
        // Patterns are 0 to 5 characters long. "%" appears twice in the alphabet, so it is drawn
        // with odds 2/6.
        for (uint32_t i = 0, n = next() % 6; i < n; ++i) pattern += kPattern[(next() >> 8) % 6];
        // ASSERT stops the test at the first disagreement, and the message quotes that pair.
        ASSERT_EQ(ox::like(subject.c_str(), pattern.c_str()), like_reference(subject.c_str(), pattern.c_str()) ? 1 : 0)
            << "'" << subject << "' ~ '" << pattern << "'";
    }
}

TEST_F(ValueOpsTest, RegularExpressionMatch) {
    Value* r = rooted(ox::string_op(make("s:abc123"), make("s:([a-z]+)([0-9]+)"), ox::SOP_MATCH));
    // Element 0 is the whole match, followed by one element per group in order.
    ASSERT_EQ(ox::array_size(r), 3);
    EXPECT_EQ(text_of(ox::array_get(r, 0)), "abc123");
    EXPECT_EQ(text_of(ox::array_get(r, 1)), "abc");
    EXPECT_EQ(text_of(ox::array_get(r, 2)), "123");

    // The optional group took no part: the array ends before it.
    Value* opt = rooted(ox::string_op(make("s:ab"), make("s:a(x)?b"), ox::SOP_MATCH));
    // An unmatched group at the end adds no element, so only the whole match remains.
    EXPECT_EQ(ox::array_size(opt), 1);
    // An empty sub-match is an empty text.
    Value* empty = rooted(ox::string_op(make("s:ab"), make("s:a(x*)b"), ox::SOP_MATCH));
    ASSERT_EQ(ox::array_size(empty), 2);
    EXPECT_EQ(text_of(ox::array_get(empty, 1)), "");
    // A number operand matches as its text.
    EXPECT_EQ(ox::array_size(ox::string_op(make("i:42"), make("s:^4"), ox::SOP_MATCH)), 1);

    // A pattern that does not match and one that fails to compile both return nil, each with its
    // own level-3 message.
    LogCapture log(3);
    EXPECT_EQ(describe(ox::string_op(make("s:abc"), make("s:x+"), ox::SOP_MATCH)), "nil");
    EXPECT_TRUE(log.contains("executing pattern failed"));
    EXPECT_EQ(describe(ox::string_op(make("s:abc"), make("s:(unclosed"), ox::SOP_MATCH)), "nil");
    EXPECT_TRUE(log.contains("compiling regular expression failed"));
    // sticky_level reads 0 after both failures.
    EXPECT_EQ(ox::sticky_level(), 0);
}

TEST_F(ValueOpsTest, AssignCopiesScalarsAndTexts) {
    // The destination starts as heap text, so the first assign must replace text with an int.
    Value* dst = make("s:a heap text to be replaced");
    ASSERT_EQ(ox::assign(dst, make("i:5")), 0);
    EXPECT_EQ(describe(dst), "i:5");

    static const char kLit[] = "a literal longer than eight";
    // Assigning a literal leaves an owned string whose pointer differs from the source array.
    ox::assign(dst, rooted(ox::new_literal(kLit)));
    EXPECT_EQ(ox::value_tag(dst), ox::TagString);  // owned copy
    EXPECT_NE(dst->str, kLit);
    ox::assign(dst, make("l:short"));
    EXPECT_EQ(describe(dst), "s:short");

    Value* src = make("s:another long heap text");
    ox::assign(dst, src);
    // Assigning a string also copies it: the texts are equal but the buffers differ.
    EXPECT_NE(dst->str, src->str);
    EXPECT_EQ(text_of(dst), text_of(src));
    // Assigning a value to itself returns 0 and keeps the text.
    EXPECT_EQ(ox::assign(dst, dst), 0);
    EXPECT_EQ(text_of(dst), "another long heap text");

    // The destination keeps its flag bits 0..2.
    ox::sticky_enter();
    // This cell is made between sticky_enter and sticky_leave, not through rooted. After assigning
    // a double, its low three header bits must read 6.
    Value* sticky = ox::new_value();
    ox::assign(sticky, make("d:2.5"));
    EXPECT_EQ(sticky->header & 7u, 6u);
    ox::sticky_leave();
}

TEST_F(ValueOpsTest, AssignRefusesConstAndNullAndLogsDestroyedArrays) {
    LogCapture log(3);
    Value* c = make("i:1");
    ox::make_const(c);
    // A const destination returns -1, keeps its value and const flag, and logs a message. The same
    // holds when the source is an array.
    EXPECT_EQ(ox::assign(c, make("i:2")), -1);
    EXPECT_EQ(describe(c), "i:1");
    EXPECT_TRUE(ox::is_const(c));
    EXPECT_TRUE(log.contains("attempting to write to const object"));
    EXPECT_EQ(ox::assign(c, make("arr")), -1);
    EXPECT_EQ(describe(c), "i:1");

    // A null on either side returns -1. Each of the two null calls adds one assertion message.
    EXPECT_EQ(ox::assign(nullptr, c), -1);
    EXPECT_EQ(ox::assign(c, nullptr), -1);
    EXPECT_EQ(log.count("Object assertion failed"), 2);

    Value* a = make("arr");
    // Overwriting an array still succeeds and returns 0, but the loss of the array is logged.
    EXPECT_EQ(ox::assign(a, make("s:x")), 0);
    EXPECT_TRUE(log.contains("attempting to destroy an array"));
    EXPECT_EQ(describe(a), "s:x");
}

TEST_F(ValueOpsTest, AssignDeepCopiesArrays) {
    // An array of two arrays into a string variable.
    Value* src = rooted(ox::make_array(ox::new_value(), 2));
    ox::make_array(ox::array_get(src, 0), 1);
    ox::set_string(ox::array_get(ox::array_get(src, 0), 0), "inner text of some length");
    ox::make_array(ox::array_get(src, 1), 0);
    // hash_get on the zero-element array creates the "key" entry that set_int fills.
    ox::set_int(ox::hash_get(ox::array_get(src, 1), "key"), 9);
    Value* dst = make("s:a long text value first");

    ASSERT_EQ(ox::assign(dst, src), 0);
    ASSERT_EQ(ox::array_size(dst), 2);
    Value* inner = ox::array_get(dst, 0);
    EXPECT_NE(inner, ox::array_get(src, 0));
    EXPECT_EQ(text_of(ox::array_get(inner, 0)), "inner text of some length");
    // The lookup by "KEY" finds the entry stored as "key", so the copied index keeps caseless
    // lookup.
    EXPECT_EQ(ox::to_int(ox::hash_get(ox::array_get(dst, 1), "KEY")), 9);
    // The copy gets its own index rather than sharing the source's.
    EXPECT_NE(ox::array_get(dst, 1)->arr->index, ox::array_get(src, 1)->arr->index);

    // Changing the copy leaves the source alone, and the reverse.
    ox::set_string(ox::array_get(inner, 0), "changed");
    ox::set_int(ox::hash_get(ox::array_get(dst, 1), "other"), 1);
    EXPECT_EQ(text_of(ox::array_get(ox::array_get(src, 0), 0)), "inner text of some length");
    EXPECT_EQ(ox::index_find(ox::array_get(src, 1)->arr->index, "other"), nullptr);
    // This changes the source after the copy. The copy's "changed" text must stay, and 3 is what
    // the next block copies.
    ox::set_int(ox::array_get(ox::array_get(src, 0), 0), 3);
    EXPECT_EQ(text_of(ox::array_get(inner, 0)), "changed");

    // Into an existing larger array: its record is reused, its index replaced.
    Value* big = rooted(ox::make_array(ox::new_value(), 5));
    ox::hash_get(big, "stale");
    // big had 5 elements and a "stale" key. Assigning the 1-element array leaves size 1, no index
    // (the source had none), and element 0 holding the 3 set above.
    ox::assign(big, ox::array_get(src, 0));
    EXPECT_EQ(ox::array_size(big), 1);
    EXPECT_EQ(big->arr->index, nullptr);
    EXPECT_EQ(describe(ox::array_get(big, 0)), "i:3");

    // A const element of the destination is left as it was.
    Value* target = rooted(ox::make_array(ox::new_value(), 2));
    ox::set_int(ox::array_get(target, 1), 77);
    ox::make_const(ox::array_get(target, 1));
    Value* pair = rooted(ox::make_array(ox::new_value(), 2));
    ox::set_int(ox::array_get(pair, 0), 1);
    ox::set_int(ox::array_get(pair, 1), 2);
    LogCapture log(3);
    // The non-const element takes 1, the const one keeps 77, and the refusal is logged.
    ox::assign(target, pair);
    EXPECT_EQ(describe(ox::array_get(target, 0)), "i:1");
    EXPECT_EQ(describe(ox::array_get(target, 1)), "i:77");
    EXPECT_TRUE(log.contains("attempting to write to const object"));
}

TEST_F(ValueOpsTest, AssignBetweenAnArrayAndItsOwnElements) {
    // a = a[1]: the source lies inside the destination.
    Value* a = rooted(ox::make_array(ox::new_value(), 2));
    ox::set_int(ox::array_get(a, 0), 1);
    Value* inner = ox::make_array(ox::array_get(a, 1), 2);
    ox::set_string(ox::array_get(inner, 0), "kept text of some length");
    ox::set_int(ox::array_get(inner, 1), 2);
    // The source, a[1], is part of a. Afterwards a holds inner's two elements: the text and 2.
    ASSERT_EQ(ox::assign(a, inner), 0);
    ASSERT_EQ(ox::array_size(a), 2);
    EXPECT_EQ(text_of(ox::array_get(a, 0)), "kept text of some length");
    EXPECT_EQ(describe(ox::array_get(a, 1)), "i:2");

    // a[1] = a: the destination lies inside the source.
    Value* b = rooted(ox::make_array(ox::new_value(), 2));
    ox::set_int(ox::array_get(b, 0), 5);
    // The destination, b[1], is inside the source. The nested copy shows b as it was before the
    // assignment, with element 1 still nil.
    ASSERT_EQ(ox::assign(ox::array_get(b, 1), b), 0);
    Value* nested = ox::array_get(b, 1);
    ASSERT_EQ(ox::array_size(nested), 2);
    EXPECT_EQ(describe(ox::array_get(nested, 0)), "i:5");
    EXPECT_EQ(describe(ox::array_get(nested, 1)), "nil");
}

TEST_F(ValueOpsTest, CopyValueAndDetachLiterals) {
    static const char kLit[] = "book constant";
    Value* a = rooted(ox::make_array(ox::new_value(), 2));
    // assign already turns a literal into an owned string, so this element is not a literal
    // afterwards.
    ox::assign(ox::array_get(a, 0), rooted(ox::new_literal(kLit)));  // assign copies already
    Value* e1 = ox::make_array(ox::array_get(a, 1), 1);
    Value* lit = ox::array_get(e1, 0);
    // The element becomes a const literal by setting its pointer and tag directly, bypassing
    // assign, which would have copied it.
    lit->lit = kLit;
    ox::set_tag(lit, ox::TagLiteral);
    ox::make_const(lit);

    // The copied literal comes out as an owned string.
    Value* copy = rooted(ox::copy_value(a));
    EXPECT_NE(copy, a);
    EXPECT_EQ(text_of(ox::array_get(ox::array_get(copy, 1), 0)), "book constant");
    EXPECT_EQ(ox::value_tag(ox::array_get(ox::array_get(copy, 1), 0)), ox::TagString);
    EXPECT_EQ(ox::copy_value(nullptr), nullptr);

    // detach_literals returns 0 and changes a in place: the literal becomes an owned string with
    // the same text and stays const.
    EXPECT_EQ(ox::detach_literals(a), 0);
    EXPECT_EQ(ox::value_tag(lit), ox::TagString);
    EXPECT_NE(lit->str, kLit);
    EXPECT_EQ(text_of(lit), "book constant");
    EXPECT_TRUE(ox::is_const(lit));
}

// A chain of `depth` arrays, each the only element of the one above.
static Value* deep_chain(Value* top, int depth) {
    Value* v = top;
    // Each step turns v into a one-element array and moves down to that element.
    for (int i = 0; i < depth; ++i) v = ox::array_get(ox::make_array(v, 1), 0);
    ox::set_string(v, "the bottom of the chain");
    return v;
}

TEST_F(ValueOpsTest, DeepNestingNeverOverflowsTheNativeStack) {
#ifdef OXTAL_GC_STRESS
    // Under GC stress every allocation collects, so the depth is kept short.
    const int depth = 3000;  // every allocation collects: keep the walk short
#else
    // A depth of 100000 is used to exercise assign, copy_value, collection, detach_literals,
    // serialize and deserialize on deep nesting.
    const int depth = 100000;
    ox::init_object_memory(1 << 20);  // large blocks: few collections while building
#endif
    Value* a = root_new();
    deep_chain(a, depth);
    Value* b = root_new();
    ASSERT_EQ(ox::assign(b, a), 0);
    Value* c = rooted(ox::copy_value(b));
    // With all three chains rooted, the collection is expected to return 0.
    EXPECT_EQ(ox::collect_garbage(nullptr), 0);
    Value* v = c;
    int levels = 0;
    while (ox::is_array(v)) {
        v = ox::array_get(v, 0);
        ++levels;
    }
    EXPECT_EQ(levels, depth);
    EXPECT_EQ(text_of(v), "the bottom of the chain");
    EXPECT_EQ(ox::detach_literals(c), 0);
    char* text = ox::serialize(c);
    // Two characters per level, one more, then the 23-character text. For a depth of 3000, that is
    // 6000 + 1 + 23 = 6024.
    EXPECT_EQ(std::strlen(text), size_t(depth) * 2 + 1 + std::strlen("the bottom of the chain"));
    Value* back = rooted(ox::deserialize(text));
    ox::free_serialized(text);
    EXPECT_EQ(ox::array_size(back), 1);
    // Dropping the roots frees all three chains.
    oxtest::test_roots().clear();
    // Once the test roots are cleared, the number the collection reports must equal the memory
    // counter's used count.
    EXPECT_EQ(ox::collect_garbage(nullptr), int(ox::memory_counts().used));
}

}  // namespace
