// Text charts: the exact lines of histogram, pareto and pearchart, their
// statuses and their own status lines.
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "harness.h"

using oxtest::Arg;
using oxtest::Host;
using oxtest::Outcome;

namespace {

using Lines = std::vector<std::string>;

// Collects the text of each element when the call returned an array; any other result gives an
// empty list, so a failed call compares equal to an empty expectation.
Lines lines_of(const Outcome& o) {
    Lines out;
    if (o.is_array())
        for (const Value* e : o.result->elems) out.push_back(oxtest::value_text(e));
    return out;
}

// Spells out bars, padding and rulers by their widths.
std::string rep(size_t n, char ch) { return std::string(n, ch); }

// pareto and pearchart log under a component of their own.
struct ChartLine {
    // Text and component of one captured log entry.
    std::string text, component;
    // -1 is left when no matching entry exists.
    int level = -1;
};

// Walks the host log from the newest entry back and returns the first whose component is exactly "
// System Function", leading space included. Called right after a call, it yields that call's own
// line; with no match it returns the empty default with level -1.
ChartLine chart_line(const Host& h) {
    for (auto it = h.log.rbegin(); it != h.log.rend(); ++it)
        if (it->component == " System Function") return {it->text, it->component, it->level};
    return {};
}

// A dash for each label column, then two halves of 30 dashes closed by '+' and '|'. ruler(1) is
// 1+1+30+1+30+1 = 64 characters, so "a|" plus a full bar of 62 fill characters ends exactly under
// its '|'.
std::string ruler(size_t label_width) { return rep(label_width, '-') + "+" + rep(30, '-') + "+" + rep(30, '-') + "|"; }

// Bars stack their series left to right, and each boundary is 62 times the cumulative share of the
// scale, truncated. In "one series" the scale is the largest value, 3, so 3 fills all 62 columns
// and 1 gets 62/3 = 20.67, that is 20.
TEST(StocklibChart, HistogramBars) {
    // One histogram call and what it must print.
    struct BarCase {
        const char* what;
        std::vector<Arg> head;                  // options, precision
        std::vector<Arg> labels;
        std::vector<std::vector<Arg>> series;   // unnamed
        Lines expected;
        int status;
    };
    // With six series of 1, the boundaries fall at 62*k/6 = 10.33, 20.67, 31, 41.33, 51.67 and 62,
    // truncated to 10, 20, 31, 41, 51 and 62. That gives widths 10, 10, 11, 10, 10 and 11, and the
    // sixth series takes '=' again after five fill characters. Under P the scale is 100, so 50
    // gets 31 columns. A value of 200 overruns it, the status becomes 1, and the largest value
    // scales the bars again: 50 of 200 is 15.5, so 15.
    const std::vector<BarCase> cases = {
        {"one series", {"", 0}, {"a", "b"}, {{1, 3}},
         {"a|" + rep(20, '='), "b|" + rep(62, '='), ruler(1)}, 0},
        {"two stacked series", {"", 0}, {"a", "b"}, {{1, 1}, {1, 1}},
         {"a|" + rep(31, '=') + rep(31, 'x'), "b|" + rep(31, '=') + rep(31, 'x'), ruler(1)}, 0},
        {"fill characters cycle by series", {"", 0}, {"r"}, {{1}, {1}, {1}, {1}, {1}, {1}},
         {"r|" + rep(10, '=') + rep(10, 'x') + rep(11, '+') + rep(10, '*') + rep(10, '#') + rep(11, '='), ruler(1)}, 0},
        {"missing rows", {"M", 0}, {"a", "bb"}, {{1, -1}, {1, 5}},
         {" a|" + rep(31, '=') + rep(31, 'x'), "bb| Missing.", ruler(2)}, 0},
        {"percent scale", {"P", 0}, {"a", "b"}, {{50, 80}},
         {"a|" + rep(31, '='), "b|" + rep(49, '='), ruler(1)}, 0},
        {"percent scale overrun keeps the chart", {"P", 0}, {"a", "b"}, {{50, 200}},
         {"a|" + rep(15, '='), "b|" + rep(62, '='), ruler(1)}, 1},
        {"negatives draw as 0 and bars stay on the chart", {"", 0}, {"a"}, {{5}, {-3}},
         {"a|" + rep(62, '='), ruler(1)}, 0},
        {"labels stop at the first empty one", {"", 0}, {"a", "", "c"}, {{1, 1, 1}},
         {"a|" + rep(62, '='), " |" + rep(62, '='), " |" + rep(62, '='), ruler(1)}, 0},
        {"rows follow the longest series", {"L", 1}, {"a"}, {{1}, {1, 2}},
         {"a|" + rep(31, '=') + rep(31, 'x') + "2.0", " |" + rep(62, 'x') + "2.0", ruler(1)}, 0},
        {"all zero: no bars", {"L", 0}, {"a"}, {{0}}, {"a|0", ruler(1)}, 0},
        {"nothing to draw", {"IAVT", 0}, {}, {}, {ruler(1), "TOTAL MIN:  0( )  MAX:  0( )  AVG:  0 "}, 0},
    };
    // Arguments go in the order options, precision, label array, then one array per series.
    for (const BarCase& k : cases) {
        SCOPED_TRACE(k.what);
        Host h;
        std::vector<Arg> args = k.head;
        args.push_back(h.array(k.labels));
        for (const auto& s : k.series) args.push_back(h.array(s));
        Outcome o = h.call("histogram", args);
        EXPECT_EQ(o.status, k.status);
        EXPECT_EQ(lines_of(o), k.expected);
        // No text converted for the call may still be held by the host afterwards.
        EXPECT_EQ(h.outstanding_texts, 0);
    }
}

// A text argument before an array names that series, and each legend line shows its fill
// character. The scale is the largest row total, 45. For jan, 62*10/45 = 13.8 gives 13 '=', and
// the cumulative 62*15/45 = 20.7 ends the 'x' part at 20, so it is 7 wide. L appends each row
// total at the given precision.
TEST(StocklibChart, HistogramLegendAndTotals) {
    Host h;
    Outcome o = h.call("histgram", {"IAVTL", 1, h.array({"jan", "feb", "mar"}), "north", h.array({10, 20, 5}),
                                    "south", h.array({5, 25, 5})});
    EXPECT_EQ(o.status, 0);
    // Averages are shown rounded to the precision: north (10+20+5)/3 = 11.67 shows as 11.7, and
    // TOTAL (15+45+10)/3 = 23.33 shows as 23.3.
    const Lines expected = {
        "jan|" + rep(13, '=') + rep(7, 'x') + "15.0",
        "feb|" + rep(27, '=') + rep(35, 'x') + "45.0",
        "mar|" + rep(6, '=') + rep(7, 'x') + "10.0",
        ruler(3),
        "north (=)  MIN:  5.0(mar)  MAX: 20.0(feb)  AVG: 11.7 ",
        "south (x)  MIN:  5.0(mar)  MAX: 25.0(feb)  AVG: 11.7 ",  // a later equal minimum takes the label
        "     TOTAL MIN: 10.0(mar)  MAX: 45.0(feb)  AVG: 23.3 ",
    };
    EXPECT_EQ(lines_of(o), expected);
    // The status line pads the called name to 10 columns and shows an array result as ARRAY.
    EXPECT_EQ(o.line, "histgram  [E=  0]success ,R=\"ARRAY\"");

    // Missing rows stay out of every statistic; a name without a series
    // after it is dropped, an unnamed series has an empty name.
    Outcome m = h.call("histogram", {"MIVA", 0, h.array({"a", "b", "c"}), h.array({4, -1, 2}), "n2", h.array({1, 1, 1}),
                                      "stray"});
    // Row a has the largest total, 4+1 = 5, so a gets 62*4/5 = 49.6, that is 49 '=', and c gets
    // 62*2/5 = 24.8, that is 24. Row b is missing under M because of its -1, so n2's equal values
    // in a and c both take the later label, c. Without T no TOTAL line follows.
    const Lines legend = {
        "a|" + rep(49, '=') + rep(13, 'x'),
        "b| Missing.",
        "c|" + rep(24, '=') + rep(13, 'x'),
        ruler(1),
        "   (=)  MIN:  2(c)  MAX:  4(a)  AVG:  3 ",
        "n2 (x)  MIN:  1(c)  MAX:  1(c)  AVG:  1 ",
    };
    EXPECT_EQ(lines_of(m), legend);
}

TEST(StocklibChart, HistogramRejectsBadArguments) {
    Host h;
    Value* labels = h.array({"a"});
    Value* values = h.array({1});
    // Each list is rejected: nothing at all, options alone, options and precision without arrays,
    // text where the label array belongs, a negative precision, and a precision of 101. Every one
    // yields status 1 with the result text "0".
    for (const std::vector<Arg>& args : std::vector<std::vector<Arg>>{
             {}, {""}, {"", 0}, {"", 0, "not an array", values}, {"", -1, labels, values}, {"L", 101, labels, values}}) {
        Outcome o = h.call("histogram", args);
        EXPECT_EQ(o.status, 1);
        EXPECT_EQ(o.text(), "0");
    }
}

// Labels are right-aligned in 22 columns, and 100 percent is 50 columns after the '|'. Each bar
// starts where the one before it ended. With x = 1 and y = 3 of a total of 4, x takes 12.5 as 13
// columns and y takes 37.5 as 38 columns starting at column 13.
TEST(StocklibChart, Pareto) {
    Host h;
    const std::string scale_ruler = "----------------------+-------------------------+------------------------|";
    const std::string scale = "                                                50%                     100%";
    struct ParetoCase {
        const char* fn;
        std::vector<Arg> labels, values;
        std::vector<Arg> precision;  // empty: not given
        Lines bars;                  // lines between the empty first line and the ruler
    };
    // palette with 3 labels and 4 values charts three pairs, each 50/3 = 16.67 as 17 columns, at
    // offsets 0, 17 and 34. A total of 0 draws no bar and prints 0.00 at precision 2. In the
    // mixed-sign case the total is 1, so p's 1000 percent is capped at 100 columns, and n starts
    // there with no bar. The long label is neither padded nor cut, and its single value fills the
    // whole 50.
    const std::vector<ParetoCase> cases = {
        {"pareto", {"x", "y"}, {1, 3}, {1},
         {rep(21, ' ') + "x|" + rep(13, '=') + "1.0", rep(21, ' ') + "y|" + rep(13, ' ') + rep(38, '=') + "3.0"}},
        {"palette", {"a", "b", "c"}, {1, 1, 1, 7}, {},  // pairs: the shorter array
         {rep(21, ' ') + "a|" + rep(17, '=') + "1", rep(21, ' ') + "b|" + rep(17, ' ') + rep(17, '=') + "1",
          rep(21, ' ') + "c|" + rep(34, ' ') + rep(17, '=') + "1"}},
        {"pareto", {"zero"}, {0}, {2}, {rep(18, ' ') + "zero|0.00"}},
        // shares far beyond 100 percent (mixed signs) stop at twice the scale
        {"pareto", {"p", "n"}, {10, -9}, {}, {rep(21, ' ') + "p|" + rep(100, '=') + "10", rep(21, ' ') + "n|" + rep(100, ' ') + "-9"}},
        {"pareto", {"a-label-longer-than-22-columns"}, {5}, {}, {"a-label-longer-than-22-columns|" + rep(50, '=') + "5"}},
        {"pareto", {}, {}, {}, {}},
    };
    for (const ParetoCase& k : cases) {
        SCOPED_TRACE(k.fn + std::string(" ") + (k.bars.empty() ? "" : k.bars[0]));
        std::vector<Arg> args = {h.array(k.labels), h.array(k.values)};
        // Precision is passed only when the case gives one.
        if (!k.precision.empty()) args.push_back(k.precision[0]);
        Outcome o = h.call(k.fn, args);
        // Every chart starts with an empty line and ends with the ruler and the scale.
        Lines expected = {""};
        expected.insert(expected.end(), k.bars.begin(), k.bars.end());
        expected.push_back(scale_ruler);
        expected.push_back(scale);
        EXPECT_EQ(o.status, 0);
        EXPECT_EQ(lines_of(o), expected);
        ChartLine line = chart_line(h);
        // The function name is padded to 10 columns, as with pareto's 4 spaces and palette's 3,
        // and success is logged at level 3.
        EXPECT_EQ(line.text, k.fn + rep(10 - std::string(k.fn).size(), ' ') + ":success ,R=\"##ARRAY##\"");
        EXPECT_EQ(line.level, 3);
        // These functions produce no line in the "[E=...]" form; their line goes only to the log
        // under the component that chart_line looks for.
        EXPECT_EQ(o.line, "");  // no line of the usual form
    }

    // Labels alone are too few: status 1, result "0", logged at level 2 rather than 3.
    Outcome few = h.call("pareto", {h.array({"x"})});
    EXPECT_EQ(few.status, 1);
    EXPECT_EQ(few.text(), "0");
    EXPECT_EQ(chart_line(h).text, "pareto    :invalid argument ,R=\"0\"");
    EXPECT_EQ(chart_line(h).level, 2);
    // A precision of 1000 is rejected with status 1.
    EXPECT_EQ(h.call("pareto", {h.array({"x"}), h.array({1}), 1000}).status, 1);
}

// With x = 0, 100, 50 and y = 0, 50, 0, the means are 50 and 16.67, the cross sum is 2500, and the
// squared sums are 5000 and 1666.7. That gives P = 2500 / sqrt(5000 * 1666.7) = 0.866025. The
// result is 4 heading lines and 35 plot rows of 70 characters, 39 elements in all.
TEST(StocklibChart, Pearchart) {
    Host h;
    Outcome o = h.call("pearchart", {h.array({0, 100, 50}), h.array({0, 50, 0})});
    EXPECT_EQ(o.status, 0);
    Lines lines = lines_of(o);
    ASSERT_EQ(lines.size(), 39u);
    EXPECT_EQ(lines[0], "");
    EXPECT_EQ(lines[1], "");
    // The coefficient element keeps its tabs and its own newline.
    EXPECT_EQ(lines[2], "\t\t\tP = 0.866025\n");
    EXPECT_EQ(lines[3], "");
    // Corners hold the extreme points; (50, 0) lands at column 34 of the bottom.
    EXPECT_EQ(lines[4], "+" + rep(68, '-') + "*");
    // (0, 0) is at the left end of the last row, and (100, 50) at the right end of the first.
    EXPECT_EQ(lines[38], "*" + rep(33, '-') + "*" + rep(34, '-') + "+");
    // The diagonal climbs two columns a row inside the frame.
    EXPECT_EQ(lines[5], "|" + rep(65, ' ') + "." + rep(2, ' ') + "|");
    // Row 5 has its dot at column 66 and row 37 at column 2: 32 rows down and 64 columns left.
    EXPECT_EQ(lines[37], "|" + rep(1, ' ') + "." + rep(66, ' ') + "|");
    EXPECT_EQ(chart_line(h).text, "pearchart :success ,R=\"##ARRAY##\"");

    // Small spreads stay on a range of at least 70 by 35; no spread in X
    // gives the coefficient 0.
    Lines flat = lines_of(h.call("pearchart", {h.array({5, 5}), h.array({1, 8})}));
    ASSERT_EQ(flat.size(), 39u);
    EXPECT_EQ(flat[2], "\t\t\tP = 0\n");
    // Both points share x = 5 and so sit in the first column. y spans only 7, which is spread over
    // the minimum of 35 rows: y = 1 is on the last row and y = 8 six rows above it.
    EXPECT_EQ(flat[38][0], '*');
    EXPECT_EQ(flat[38 - 6][0], '*');  // row floor(7 * 34 / 35) = 6

    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Infinite and NaN coordinates still give status 0 and the full 39-element chart.
    Outcome wild = h.call("pearchart", {h.array({inf, 1, nan, 3}), h.array({1, -inf, 2, 4})});
    EXPECT_EQ(wild.status, 0);
    EXPECT_EQ(lines_of(wild).size(), 39u);

    // Arrays of different lengths give status 14 and the result "0", logged with the text shown.
    Outcome one = h.call("pearchart", {h.array({1}), h.array({1, 2})});
    EXPECT_EQ(one.status, 14);
    EXPECT_EQ(one.text(), "0");
    EXPECT_EQ(chart_line(h).text, "pearchart :devid by zero ,R=\"0\"");
    // A single array is an invalid argument, status 1.
    Outcome few = h.call("pearchart", {h.array({1, 2})});
    EXPECT_EQ(few.status, 1);
    EXPECT_EQ(chart_line(h).text, "pearchart :invalid argument ,R=\"0\"");
}

}  // namespace
