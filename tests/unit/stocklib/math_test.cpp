// Math and statistics functions: results, result kinds, statuses, and the
// multi-column sort.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "harness.h"

using oxtest::Arg;
using oxtest::Host;
using oxtest::Outcome;

namespace {

// Non-finite inputs for the cases below. number_text prints them as "nan", "inf" and "-inf".
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// The elements of an array result as texts; the kinds as 'i' / 'd' / 't'.
std::string elements(const Value* v) {
    // Arrays are checked as comma-joined value_text, so a nil element shows as an empty field
    // (",b,a").
    if (!v || v->kind != Value::Array) return "<not an array: " + oxtest::value_text(v) + ">";
    std::string s;
    for (size_t i = 0; i < v->elems.size(); ++i) s += (i ? "," : "") + oxtest::value_text(v->elems[i]);
    return s;
}

// Any element that is neither Int nor Double counts as 't', nil and nested arrays included.
std::string kinds(const Value* v) {
    std::string s;
    if (v && v->kind == Value::Array)
        for (const Value* e : v->elems) s += e->kind == Value::Int ? 'i' : e->kind == Value::Double ? 'd' : 't';
    return s;
}

struct Case {
    const char* fn;
    // Case fields describe one call: args are passed to h.call, result is compared as text, status
    // is the code given to set_status, and kind is the expected kind of the result.
    std::vector<Arg> args;  // Val args are filled per case by the maker below
    std::string result;     // text of a scalar, or the elements of an array
    int status;
    char kind;              // 'i' int, 'd' double, 'a' array
};

std::string label_of(const Case& k) { return std::string(k.fn) + " -> " + k.result; }

// Checks the status both as copied into the outcome and as still held by the host, then the kind,
// then the text. Each conversion to a new string must have been freed.
void check(Host& h, const Case& k) {
    SCOPED_TRACE(label_of(k));
    Outcome o = h.call(k.fn, k.args);
    EXPECT_EQ(o.status, k.status);
    EXPECT_EQ(h.last_status, k.status);
    ASSERT_NE(o.result, nullptr);
    switch (k.kind) {
    case 'i': EXPECT_EQ(o.result->kind, Value::Int); break;
    case 'd': EXPECT_EQ(o.result->kind, Value::Double); break;
    default: EXPECT_EQ(o.result->kind, Value::Array); break;
    }
    EXPECT_EQ(k.kind == 'a' ? elements(o.result) : o.text(), k.result);
    EXPECT_EQ(h.outstanding_texts, 0);
}

TEST(StocklibMath, FunctionsOfOneNumber) {
    Host h;
    // In the expectations, failures still return a 0 result. ceil and floor results are Int and go
    // through the same clamping as the host, so 1e12, NaN and -inf all give INT_MIN.
    const std::vector<Case> cases = {
        {"log", {std::exp(2.0)}, "2", 0, 'd'},
        {"log", {0}, "0", 14, 'd'},
        {"log", {-1}, "0", 14, 'd'},
        {"log", {}, "0", 1, 'd'},
        {"log10", {1000}, "3", 0, 'd'},
        {"log10", {"0"}, "0", 14, 'd'},
        {"sqrt", {2.25}, "1.5", 0, 'd'},
        {"sqrt", {0}, "0", 0, 'd'},
        {"sqrt", {-4}, "0", 14, 'd'},
        {"sqrt", {}, "0", 1, 'd'},
        {"pow", {2, 10}, "1024", 0, 'd'},
        {"pow", {"9", 0.5}, "3", 0, 'd'},
        {"pow", {2}, "0", 1, 'd'},
        {"ceil", {1.2}, "2", 0, 'i'},
        {"ceil", {-1.8}, "-1", 0, 'i'},
        {"floor", {-1.2}, "-2", 0, 'i'},
        {"floor", {7}, "7", 0, 'i'},
        {"floor", {1e12}, "-2147483648", 0, 'i'},  // beyond 32 bits
        {"ceil", {kNaN}, "-2147483648", 0, 'i'},
        {"floor", {-kInf}, "-2147483648", 0, 'i'},
        {"ceil", {}, "0", 1, 'i'},
    };
    // One host serves every case, so cells from earlier calls stay in its pool.
    for (const Case& k : cases) check(h, k);
}

TEST(StocklibMath, Aggregates) {
    Host h;
    Value* ints = h.array({1, 5, 3});
    Value* mixed = h.array({1, 5.5, 3});
    Value* sample = h.array({2, 4, 4, 4, 5, 5, 7, 9});
    // "abc" contributes 0 to sum and is the minimum; "12" and "3.5" add up to 15.5.
    Value* texts = h.array({"12", "abc", "3.5"});  // a non-number reads as 0
    Value* empty = h.array({});
    // 1e12 is whole but beyond 32 bits; max must keep it as a Double rather than clamp it.
    Value* huge = h.array({1e12, 2});
    const std::vector<Case> cases = {
        {"sum", {ints}, "9", 0, 'd'},
        {"sum", {texts}, "15.5", 0, 'd'},
        {"avg", {ints}, "3", 0, 'd'},
        {"max", {ints}, "5", 0, 'i'},
        {"max", {mixed}, "5.5", 0, 'd'},
        {"min", {mixed}, "1", 0, 'i'},
        {"min", {texts}, "0", 0, 'i'},
        {"max", {huge}, "1000000000000", 0, 'd'},  // whole but not 32-bit: kept, not mangled
        {"stddev", {h.array({4})}, "0", 0, 'd'},
        {"sum", {empty}, "0", 1, 'i'},
        {"avg", {empty}, "0", 1, 'i'},
        {"max", {empty}, "0", 1, 'i'},
        {"stddev", {empty}, "0", 1, 'i'},
        {"sum", {7}, "0", 1, 'i'},  // not an array
        {"min", {}, "0", 1, 'i'},
    };
    for (const Case& k : cases) check(h, k);

    // Mean 5, squared deviations summing to 32, divided by n-1 = 7: the sample deviation.
    Outcome sd = h.call("stddev", {sample});
    EXPECT_NEAR(sd.num(), std::sqrt(32.0 / 7), 1e-12);
    // The running mean keeps the deviation where a naive sum of squares loses it.
    Outcome shifted = h.call("stddev", {h.array({1e9 + 2, 1e9 + 4, 1e9 + 4, 1e9 + 4, 1e9 + 5, 1e9 + 5, 1e9 + 7, 1e9 + 9})});
    // The same spread shifted by 1e9; the looser tolerance allows for rounding at that magnitude.
    EXPECT_NEAR(shifted.num(), std::sqrt(32.0 / 7), 1e-6);
}

TEST(StocklibMath, ArrayResults) {
    Host h;
    Value* squares = h.array({1, 4, 9});
    // Expected values traced: percent of {1,1,2} is each element over the total 4. The percentile
    // indexes {1,3,-1} are the first positions where the running sum of {10,20,30,40} reaches 25
    // and 100 of 100; 101 is never reached. regression gives intercept then slope, and {3,5,7} on
    // the first three x values is y = 2x + 1.
    const std::vector<Case> cases = {
        {"percent", {h.array({1, 1, 2})}, "25,25,50", 0, 'a'},
        {"percent", {h.array({0, 0})}, "0,0", 14, 'a'},
        {"percent", {h.array({})}, "0", 1, 'i'},
        {"percentile", {h.array({10, 20, 30, 40}), h.array({25, 100, 101})}, "1,3,-1", 0, 'a'},
        // thresholds in any order; the running sum may fall and rise again
        {"percentile", {h.array({5, -10, 30}), h.array({20, 5, -5, kNaN, 6})}, "2,0,0,-1,2", 0, 'a'},
        {"percentile", {h.array({1}), h.array({})}, "0", 1, 'i'},
        {"percentile", {h.array({1})}, "0", 1, 'i'},
        {"compute", {"-", squares}, "3,5", 0, 'a'},
        {"compute", {"+", squares}, "2,8,18", 0, 'a'},
        {"compute", {"*", squares, h.array({2, 2})}, "2,8", 0, 'a'},
        {"compute", {"/", h.array({1, 2}), h.array({0, 4})}, "0,0.5", 14, 'a'},
        {"compute", {"-", squares, h.array({1, 1, 1, 1})}, "0,3,8", 0, 'a'},
        {"compute", {"%", squares}, "0", 1, 'i'},
        {"compute", {"", squares}, "0", 1, 'i'},
        {"compute", {"-", h.array({5})}, "0", 1, 'i'},  // no successive pair
        {"compute", {"+", squares, h.array({})}, "0", 1, 'i'},
        {"compute", {"+", squares, 3}, "0", 1, 'i'},
        {"compute", {"+"}, "0", 1, 'i'},
        {"regression", {h.array({1, 2, 3}), h.array({2, 4, 6})}, "0,2", 0, 'a'},
        {"regression", {h.array({1, 2, 3, 9}), h.array({3, 5, 7})}, "1,2", 0, 'a'},  // first 3 pairs
        {"regression", {h.array({2, 2}), h.array({1, 5})}, "0,0", 14, 'a'},
        {"regression", {h.array({}), h.array({})}, "0,0", 14, 'a'},
        {"regression", {h.array({1})}, "0", 1, 'i'},
        // y = 3x through the origin; y = 2x^2 + 1 exactly
        {"regression2", {h.array({1, 2, 3}), h.array({3, 6, 9})}, "3,0.73469387755102,2.57142857142857", 0, 'a'},
        {"regression2", {h.array({1, 2, 3}), h.array({3, 9, 19})}, "5.57142857142857,2,1", 0, 'a'},
        {"regression2", {h.array({0, 0}), h.array({1, 2})}, "0,0,0", 14, 'a'},
        {"regression2", {h.array({}), h.array({})}, "0,0,0", 14, 'a'},
        {"pearson", {h.array({1, 2, 3}), h.array({2, 4, 7})}, "0.993399267798783", 0, 'd'},
        {"pearson", {h.array({1, 2, 3}), h.array({3, 2, 1})}, "-1", 0, 'd'},
        {"pearson", {h.array({1, 2, 3}), h.array({5, 5, 5})}, "0", 14, 'd'},
        {"pearson", {h.array({1}), h.array({1, 2})}, "0", 14, 'd'},
        {"pearson", {h.array({1, 2})}, "0", 1, 'i'},
    };
    // All cases share one host, as in Aggregates.
    for (const Case& k : cases) check(h, k);

    // percent results are Doubles while percentile indexes are Ints.
    Outcome p = h.call("percent", {h.array({1, 3})});
    EXPECT_EQ(kinds(p.result), "dd");
    Outcome q = h.call("percentile", {h.array({1, 3}), h.array({1})});
    EXPECT_EQ(kinds(q.result), "i");
}

TEST(StocklibMath, StatusLines) {
    Host h;
    struct Line {
        const char* fn;
        std::vector<Arg> args;
        std::string text;
        int level;
    };
    // Status lines pad the name to 10 columns and the code to 3, then give the message and the
    // result (an array shows as ARRAY). Failures log at level 2 and successes at level 3.
    const std::vector<Line> lines = {
        {"log", {0}, "log       [E= 14]devide by zero ,R=\"0.0000e+00\"", 2},
        {"sqrt", {2}, "sqrt      [E=  0]success ,R=\"1.4142e+00\"", 3},
        {"percent", {h.array({1})}, "percent   [E=  0]success ,R=\"ARRAY\"", 3},
        {"sum", {}, "sum       [E=  1]invalid argument ,R=\"0\"", 2},
    };
    for (const Line& l : lines) {
        SCOPED_TRACE(l.fn);
        Outcome o = h.call(l.fn, l.args);
        EXPECT_EQ(o.line, l.text);
        EXPECT_EQ(o.level, l.level);
        EXPECT_EQ(o.component, "System Function");
    }
}

// ---------------------------------------------------------------------------
// sort

TEST(StocklibMathSort, KeysAndMovingColumns) {
    // head[0] is the row count and the rest are keys in column order. With no column left, a key
    // is appended alone, which is how the even-count case gets four arguments.
    struct SortCase {
        const char* what;
        std::vector<Arg> head;                  // row count, then per column: key
        std::vector<std::vector<Arg>> columns;  // the arrays
        std::vector<std::string> after;         // each column's elements afterwards
        int status;
    };
    const std::vector<SortCase> cases = {
        {"descending numeric key, text moves with its row", {3, "-n", ""},
         {{1, 3, 2}, {"a", "b", "c"}}, {"3,2,1", "b,c,a"}, 0},
        {"text key compares bytes unsigned", {4, "+"},
         {{"b", "\xe9", "B", "a"}}, {"B,a,b,\xe9"}, 0},
        {"text key is not numeric", {3, "+"}, {{10, 9, 100}}, {"10,100,9"}, 0},
        {"second key breaks ties, descending", {4, "n", "-", ""},
         {{2, 1, 2, 1}, {"x", "y", "z", "w"}, {1, 2, 3, 4}}, {"1,1,2,2", "y,w,z,x", "2,4,3,1"}, 0},
        {"N is numeric ascending too", {3, "N"}, {{"10", "9", "-1.5"}}, {"-1.5,9,10"}, 0},
        {"only the first rows take part", {2, "n"}, {{5, 4, 1}}, {"4,5,1"}, 0},
        {"NaN sorts after every number", {4, "n"}, {{kNaN, 2, -kInf, 1}}, {"-inf,1,2,nan"}, 0},
        {"no key column: rows stay", {3, ""}, {{3, 1, 2}}, {"3,1,2"}, 0},
        {"a short column grows instead of losing values", {3, "-n", ""},
         {{1, 2, 3}, {"a", "b"}}, {"3,2,1", ",b,a"}, 0},
        {"rows beyond every column are not sorted in", {9, "n"}, {{2, 1}}, {"1,2"}, 0},
        {"even argument count", {3, "n", "x"}, {{1}}, {"1"}, 1},
        {"zero rows", {0, "n"}, {{2, 1}}, {"2,1"}, 1},
        {"negative rows", {-2, "n"}, {{2, 1}}, {"2,1"}, 1},
    };
    for (const SortCase& k : cases) {
        SCOPED_TRACE(k.what);
        Host h;
        std::vector<Arg> args;
        std::vector<Value*> arrays;
        // Arguments interleave as count, key, column, key, column. Head {3,"-n",""} with two
        // columns gives {3,"-n",col0,"",col1}.
        size_t key = 1;
        args.push_back(k.head[0]);
        for (const auto& col : k.columns) {
            arrays.push_back(h.array(col));
            if (key < k.head.size()) args.push_back(k.head[key++]);
            args.push_back(arrays.back());
        }
        while (key < k.head.size()) args.push_back(k.head[key++]);
        // Each case uses a new host, so pool growth from one case cannot leak into another.
        Outcome o = h.call("sort", args);
        EXPECT_EQ(o.status, k.status);
        // A successful sort answers "1" and a rejected one answers "0".
        EXPECT_EQ(o.text(), k.status ? "0" : "1");
        // The sort rearranges the given arrays in place, so the columns themselves are checked
        // afterwards.
        for (size_t i = 0; i < arrays.size(); ++i) EXPECT_EQ(elements(arrays[i]), k.after[i]) << "column " << i;
        EXPECT_EQ(h.outstanding_texts, 0);
    }
}

// After sorting, the column with the numeric key holds Doubles while the other column holds texts,
// even though both started as Ints.
TEST(StocklibMathSort, WritesNumericColumnsAsDoublesAndOthersAsTexts) {
    Host h;
    Value* n = h.array({2, 1});
    Value* t = h.array({7, 8});
    h.call("sort", {2, "n", n, "", t});
    EXPECT_EQ(kinds(n), "dd");
    EXPECT_EQ(kinds(t), "tt");
    EXPECT_EQ(elements(t), "8,7");
}

// The last argument list has a valid first pair; a staying unchanged shows nothing is rearranged
// when a later argument is bad.
TEST(StocklibMathSort, RejectsMalformedCalls) {
    Host h;
    Value* a = h.array({2, 1});
    for (const std::vector<Arg>& args : std::vector<std::vector<Arg>>{
             {}, {2}, {2, "n"}, {2, "n", 5}, {2, "n", a, "n", "not an array"}}) {
        Outcome o = h.call("sort", args);
        EXPECT_EQ(o.status, 1);
        EXPECT_EQ(o.text(), "0");
    }
    EXPECT_EQ(elements(a), "2,1");
}

// The fixed seed makes every run use the same 200000 keys.
TEST(StocklibMathSort, LargeArraysMatchAReferenceSort) {
    Host h;
    std::mt19937 gen(7);
    std::uniform_int_distribution<int> pick(0, 999);
    const int n = 200000;
    std::vector<Arg> keys, tags;
    std::vector<std::pair<double, int>> expected;
    for (int i = 0; i < n; ++i) {
        // Keys run from -125 to 124.75 in quarter steps, so equal keys are common.
        double k = (pick(gen) - 500) / 4.0;  // negative, zero and fractional keys, many ties
        // -0.0 compares equal to 0.0, so ASSERT_EQ below accepts either in those rows.
        if (i % 1000 == 1) k = -0.0;
        keys.emplace_back(k);
        tags.emplace_back(i);
        expected.emplace_back(k, i);
    }
    // Tags are checked as text because the non-key column comes back as texts.
    Value* kv = h.array(keys);
    Value* tv = h.array(tags);
    Outcome o = h.call("sort", {n, "-n", kv, "", tv});
    ASSERT_EQ(o.status, 0);
    // Descending key; rows with equal keys keep their order here, though
    // callers are not promised that.
    std::stable_sort(expected.begin(), expected.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });
    for (int i = 0; i < n; ++i) {
        ASSERT_EQ(kv->elems[i]->num, expected[i].first) << i;
        ASSERT_EQ(oxtest::value_text(tv->elems[i]), std::to_string(expected[i].second)) << i;
    }
}

}  // namespace
