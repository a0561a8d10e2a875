// Text functions: results, statuses and edge cases.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "harness.h"

using oxtest::Arg;
using oxtest::Host;
using oxtest::Outcome;

namespace {

// One row of a table: the function to call, its arguments, and the expected result as text with
// its status. In every table here, status 0 is a success and 1 is a refused call.
struct TextCase {
    const char* fn;
    std::vector<Arg> args;
    std::string result;  // text of the result
    int status;
};

// All cases share one Host. Because outstanding_texts is checked after each call, a text the
// library leaves unreleased is pinned to the first case that leaks it. The label quotes text
// arguments and writes numbers with std::to_string, keeping a trailing comma, e.g.
// lpad('abc',…,'xy',).
void run_cases(const std::vector<TextCase>& cases) {
    Host h;
    for (const TextCase& k : cases) {
        std::string label = std::string(k.fn) + "(";
        for (const Arg& a : k.args) label += (a.kind == Arg::Text ? "'" + a.text + "'" : std::to_string(a.num)) + ",";
        SCOPED_TRACE(label + ")");
        Outcome o = h.call(k.fn, k.args);
        EXPECT_EQ(o.text(), k.result);
        EXPECT_EQ(o.status, k.status);
        EXPECT_EQ(h.outstanding_texts, 0);
    }
}

// chr turns values above 255 into two bytes, high byte first: 33440 is 0x82A0, giving "\x82\xa0".
// A negative value keeps its low byte: -191 ends in 0x41, so it gives "A". 0 gives empty text with
// status 0, while 65536 is refused. lower and upper change only the ASCII letters, so the byte
// 0xC4 passes unchanged.
TEST(StocklibString, LengthCodesAndCase) {
    run_cases({
        {"length", {"hello"}, "5", 0},
        {"length", {""}, "0", 0},
        {"length", {12.5}, "4", 0},  // numbers count in their text form
        {"length", {}, "0", 1},
        {"asc", {"A"}, "65", 0},
        {"asc", {"\xe9x"}, "233", 0},  // unsigned
        {"asc", {""}, "0", 1},
        {"asc", {}, "0", 1},
        {"chr", {65}, "A", 0},
        {"chr", {33440}, "\x82\xa0", 0},
        {"chr", {-191}, "A", 0},  // low 8 bits
        {"chr", {0}, "", 0},
        {"chr", {65535}, "\xff\xff", 0},
        {"chr", {65536}, "", 1},
        {"chr", {}, "", 1},
        {"lower", {"MiXeD 1\xc4"}, "mixed 1\xc4", 0},
        {"upper", {"MiXeD z{"}, "MIXED Z{", 0},
        {"lower", {}, "", 1},
        {"upper", {}, "", 1},
    });
}

// The pad text repeats and is cut to fill the gap. For lpad("abc",7,"xy") the gap is 7-3=4, which
// gives "xyxy". A length shorter than the text keeps its leftmost part on both sides. The trim set
// removes any of its characters, so "xxyaxy" minus leading x/y is "axy".
TEST(StocklibString, PadAndTrim) {
    run_cases({
        {"lpad", {"abc", 7, "xy"}, "xyxyabc", 0},
        {"rpad", {"abc", 7, "xy"}, "abcxyxy", 0},
        {"lpad", {"abc", 2, "xy"}, "ab", 0},
        {"rpad", {"abc", 2, "xy"}, "ab", 0},
        {"lpad", {"abc", 5}, "  abc", 0},
        {"rpad", {"abc", 5, ""}, "abc  ", 0},  // an empty pad text is a blank
        {"lpad", {"abc", 0}, "", 0},
        {"lpad", {"abc", -3}, "", 1},
        {"rpad", {"abc"}, "", 1},
        {"rpad", {}, "", 1},
        {"lpad", {"x", 2000000000}, "", 1},  // beyond the longest text built
        {"ltrim", {"   "}, "", 0},
        {"rtrim", {"   "}, "", 0},
        {"ltrim", {"  a b  "}, "a b  ", 0},
        {"rtrim", {"  a b  "}, "  a b", 0},
        {"ltrim", {"xxyaxy", "xy"}, "axy", 0},
        {"rtrim", {"xxyaxy", "xy"}, "xxya", 0},
        {"rtrim", {"abc", ""}, "abc", 0},
        {"ltrim", {}, "", 1},
        {"rtrim", {}, "", 1},
    });
}

// replace scans left to right without overlap, so "aaa" with "aa" gives "ba". substr starts at 1,
// and a negative start counts back from the end. A start past either end gives empty text with
// status 0, but start 0 is refused. A zero, negative or too-long count runs to the end. translate
// deletes from-characters that have no counterpart.
TEST(StocklibString, ReplaceSubstrTranslate) {
    run_cases({
        {"replace", {"aaa", "aa", "b"}, "ba", 0},
        {"replace", {"a.b.c", "."}, "abc", 0},
        {"replace", {"abc", "", "x"}, "abc", 0},
        {"replace", {"abc", "z", "x"}, "abc", 0},
        {"replace", {"abab", "ab", "xyz"}, "xyzxyz", 0},
        {"replace", {"abc"}, "", 1},
        {"substr", {"abcdef", 2, 3}, "bcd", 0},
        {"substr", {"abcdef", -2}, "ef", 0},
        {"substr", {"abcdef", 0}, "", 1},
        {"substr", {"abcdef", 7}, "", 0},
        {"substr", {"abcdef", 6}, "f", 0},
        {"substr", {"abcdef", -6}, "abcdef", 0},
        {"substr", {"abcdef", -7}, "", 0},
        {"substr", {"abcdef", 2, 0}, "bcdef", 0},
        {"substr", {"abcdef", 2, -1}, "bcdef", 0},
        {"substr", {"abcdef", 2, 100}, "bcdef", 0},
        {"substr", {"abcdef", -2147483647 - 1}, "", 0},
        {"substr", {"abcdef"}, "", 1},
        {"translate", {"hello", "el", "E"}, "hEo", 0},
        {"translate", {"hello", "lo", "01"}, "he001", 0},
        {"translate", {"hello", "ll", "AB"}, "heAAo", 0},  // first occurrence in the from-set
        {"translate", {"hello", "", "x"}, "hello", 0},
        {"translate", {"hello", "el"}, "", 1},
    });
}

// The third argument is the start, and the fourth picks which match. A negative start searches
// backward from position length+start+1. For "abcabc": -1 starts at 6 and finds 5, -2 starts at 5
// and finds 5, -3 starts at 4 and finds 2. An empty pattern gives 0 without failing. A start of 0
// or an occurrence of 0 or less is refused.
TEST(StocklibString, Instr) {
    run_cases({
        {"instr", {"abcabc", "bc"}, "2", 0},
        {"instr", {"abcabc", "bc", 3}, "5", 0},
        {"instr", {"abcabc", "bc", 1, 2}, "5", 0},
        {"instr", {"abcabc", "bc", -1}, "5", 0},
        {"instr", {"abcabc", "bc", -1, 2}, "2", 0},
        {"instr", {"abc", "a", -1}, "1", 0},
        {"instr", {"abcabc", "bc", 1, 3}, "0", 0},
        {"instr", {"abc", "", 1}, "0", 0},
        {"instr", {"abc", "c", 10}, "0", 0},
        {"instr", {"abc", "a", -10}, "0", 0},
        {"instr", {"abc", "abcd"}, "0", 0},
        {"instr", {"abc", "b", 0}, "0", 1},
        {"instr", {"abc", "b", 1, 0}, "0", 1},
        {"instr", {"abc", "b", 1, -1}, "0", 1},
        {"instr", {"abc"}, "0", 1},
        {"instr", {"aaa", "aa", 1, 2}, "2", 0},  // matches may overlap
        {"instr", {"aaaa", "aa", -1, 2}, "2", 0},
        {"instr", {"aaaa", "aa", -1, 3}, "1", 0},
        {"instr", {"aaaa", "aa", -1, 4}, "0", 0},
        {"instr", {"abcabc", "bc", -2}, "5", 0},
        {"instr", {"abcabc", "bc", -3}, "2", 0},
    });
}

// Each result is one character wider than its picture, to hold the sign. That is why "999" gives "
// 5", and an overflow is '#' repeated to that width ("####"). A leading 0 in the picture forces
// zeros from that digit on: "909" gives "  05". Letters the picture does not know, as in "xx9.9b",
// are ignored. An empty text value gives empty text with status 0.
TEST(StocklibString, ToCharPictures) {
    run_cases({
        {"to_char", {1234.5, "9,999.99"}, " 1,234.50", 0},
        {"to_char", {-5, "999mi"}, "  5-", 0},
        {"to_char", {5, "999mi"}, "  5 ", 0},
        {"to_char", {12345, "999"}, "####", 0},
        {"to_char", {5, "999"}, "   5", 0},
        {"to_char", {-5, "999"}, "  -5", 0},
        {"to_char", {-123, "999"}, "-123", 0},
        {"to_char", {5, "s999"}, "  +5", 0},
        {"to_char", {5, "999s"}, "  5+", 0},
        {"to_char", {-5, "999S"}, "  5-", 0},  // the picture is lower-cased
        {"to_char", {5, "099"}, " 005", 0},
        {"to_char", {5, "909"}, "  05", 0},
        {"to_char", {0, "999"}, "   0", 0},
        {"to_char", {0.5, "9.99"}, " 0.50", 0},
        {"to_char", {0.005, "9.99"}, " 0.01", 0},  // rounded by half a unit
        {"to_char", {2.675, "9"}, " 3", 0},
        {"to_char", {-7, "999pr"}, "  <7>", 0},
        {"to_char", {7, "999pr"}, "   7 ", 0},
        {"to_char", {1234567, "9,999,999"}, " 1,234,567", 0},
        {"to_char", {1234, "9,999,999"}, "     1,234", 0},
        {"to_char", {1234.5, "9.99eeee"}, " 1.23E+03", 0},
        {"to_char", {0.00012, "9.9EEEE"}, " 1.2E-04", 0},
        {"to_char", {0, "9.9eeee"}, " 0.0E+00", 0},
        {"to_char", {9.996, "9.99eeee"}, " 1.00E+01", 0},  // rounding carries into the exponent
        {"to_char", {1.5, "xx9.9b"}, " 1.5", 0},
        {"to_char", {1e300, "999"}, "####", 0},
        {"to_char", {"", "999"}, "", 0},
        {"to_char", {5}, "", 1},
        {"to_char", {}, "", 1},
    });
}

// Non-finite values are not refused. They fill the result width with '#': "9.99" is 4 characters,
// plus the sign slot, gives five.
TEST(StocklibString, ToCharNonFinite) {
    Host h;
    Outcome o = h.call("to_char", {NAN, "9.99"});
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.text(), "#####");
    o = h.call("to_char", {INFINITY, "999"});
    EXPECT_EQ(o.text(), "####");
}

// Returns an empty vector for any result that is not an array. This makes {""} below mean a
// one-element array holding empty text.
std::vector<std::string> texts(const Outcome& o) {
    std::vector<std::string> out;
    if (o.is_array())
        for (Value* e : o.result->elems) out.push_back(oxtest::value_text(e));
    return out;
}

// split keeps empty fields, including leading and trailing ones. Splitting empty text gives one
// empty field. With the separator ";x", the text "a;b" still splits at the ';'.
TEST(StocklibString, SplitAndJoin) {
    Host h;
    Outcome o = h.call("split", {",", "a,,b"});
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(texts(o), (std::vector<std::string>{"a", "", "b"}));
    // join takes the array Value from split directly, so the round trip must rebuild "a,,b"
    // exactly.
    Outcome back = h.call("join", {",", o.result});
    EXPECT_EQ(back.text(), "a,,b");
    EXPECT_EQ(back.status, 0);

    EXPECT_EQ(texts(h.call("split", {",", ""})), std::vector<std::string>{""});
    EXPECT_EQ(texts(h.call("split", {";x", "a;b"})), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(texts(h.call("split", {",", ",a,"})), (std::vector<std::string>{"", "a", ""}));

    struct Bad {
        const char* fn;
        std::vector<Arg> args;
        const char* result;
        int status;
    };
    // A refused split shows "0", while a refused join shows empty text. A non-array or an empty
    // array joins to empty text with status 0. With separator "-+", only '-' appears between
    // elements, and the nil element adds nothing after the last '-'.
    const Bad bad[] = {
        {"split", {"", "a,b"}, "0", 1},
        {"split", {","}, "0", 1},
        {"split", {}, "0", 1},
        {"join", {","}, "", 1},
        {"join", {}, "", 1},
        {"join", {"", h.array({"a"})}, "0", 1},
        {"join", {",", "not an array"}, "", 0},
        {"join", {",", h.array({})}, "", 0},
        {"join", {"-+", h.array({"a", 1, 2.5, Arg::nil()})}, "a-1-2.5-", 0},
    };
    for (const Bad& k : bad) {
        SCOPED_TRACE(k.fn);
        Outcome r = h.call(k.fn, k.args);
        EXPECT_EQ(r.text(), k.result);
        EXPECT_EQ(r.status, k.status);
    }
    // Checked once here, after all calls, so it also covers the arrays made by h.array.
    EXPECT_EQ(h.outstanding_texts, 0);
}

// The trailing comma after 200000 fields makes 200001 parts, the last one empty. Replacing each
// ',' with ";;" adds one byte per comma, which is the +200000 below.
TEST(StocklibString, LargeInputs) {
    Host h;
    std::string big;
    for (int i = 0; i < 200000; ++i) big += "field" + std::to_string(i % 10) + ",";
    Outcome parts = h.call("split", {",", big});
    ASSERT_TRUE(parts.is_array());
    EXPECT_EQ(parts.result->elems.size(), 200001u);
    EXPECT_EQ(h.call("join", {",", parts.result}).text(), big);
    Outcome r = h.call("replace", {big, ",", ";;"});
    EXPECT_EQ(r.text().size(), big.size() + 200000);
    EXPECT_EQ(h.call("length", {r.result}).text(), std::to_string(big.size() + 200000));
    // long runs of one byte with a long pattern: no quadratic search
    std::string run(1 << 20, 'a'), pat = std::string(1 << 19, 'a') + "b";
    // The only 'b' is at 2^20+1, so a 2^19+1 pattern ending in 'b' matches at 2^20+1-2^19 =
    // 2^19+1.
    EXPECT_EQ(h.call("instr", {run + "b", pat}).text(), std::to_string((1 << 19) + 1));
    // The 'b' is only at position 1, so the backward search must walk the whole run to find it.
    EXPECT_EQ(h.call("instr", {"b" + run, "b" + pat.substr(0, 1 << 19), -1}).text(), "1");
    EXPECT_EQ(h.call("instr", {run, pat, 1, 1000}).text(), "0");
    // Removing the last 2^19 'a's and the 'b' leaves 2^20-2^19 = 2^19 'a's before the "x".
    EXPECT_EQ(h.call("replace", {run + "b", pat, "x"}).text(), std::string(1 << 19, 'a') + "x");
    // a replacement whose result would pass the longest text built is refused
    std::string many(1 << 16, 'a');
    std::string huge_with(1 << 15, 'b');
    // 2^16 matches, each becoming 2^15 bytes, would build 2^31 bytes.
    Outcome refused = h.call("replace", {many, "a", huge_with});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.text(), "");
}

// Parts are joined with exactly one '/', and backslashes become '/'. Empty and nil parts are
// skipped. A leading "/" and the last part's trailing '/' are kept.
TEST(StocklibString, Makepath) {
    run_cases({
        {"makepath", {"C:", "dir/", "/file.txt"}, "C:/dir/file.txt", 0},
        {"makepath", {"a", "b", "c"}, "a/b/c", 0},
        {"makepath", {"a\\", "\\b", "c\\d"}, "a/b/c/d", 0},
        {"makepath", {"/", "usr"}, "/usr", 0},
        {"makepath", {"", "a", "", "b/"}, "a/b/", 0},
        {"makepath", {"a/", "b"}, "a/b", 0},
        {"makepath", {"a", "/b"}, "a/b", 0},
        {"makepath", {}, "", 0},
        {"makepath", {Arg::nil(), "x"}, "x", 0},
    });
}

}  // namespace
