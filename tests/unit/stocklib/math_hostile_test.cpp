// Every math, statistics and chart function called with mixes of hostile
// arguments (nil, NaN, infinities, out-of-range numbers, texts that are no
// numbers, empty and nested arrays): each answers status 0, 1 or 14 with a
// result, frees what it fetched, and never crashes or builds huge lines.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "harness.h"

using oxtest::Arg;
using oxtest::Host;
using oxtest::Outcome;

namespace {

const char* const kFunctions[] = {
    "log",     "log10",      "pow",        "sqrt",       "sum",       "max",       "min",
    "avg",     "stddev",     "ceil",       "floor",      "sort",      "compute",   "percent",
    "percentile", "regression", "regression2", "histogram", "histgram", "pearson", "pearchart",
    "pareto",  "palette",
};

// Longest line a chart may build from these arguments: labels are short,
// so anything near this means a bar or a number ran away.
constexpr size_t kLongestLine = 400;

TEST(StocklibMathHostile, EveryFunctionEveryArgumentMix) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    Host h;
    std::vector<Arg> kinds;
    for (const Arg& a : std::vector<Arg>{Arg::nil(), 0, -1, 2147483647, 1e300, -1e300, nan, inf, "", "x", "-n", "PIAVTLM"})
        kinds.emplace_back(h.make(a));
    kinds.emplace_back(h.array({}));
    kinds.emplace_back(h.array({1, "two", Arg::nil(), nan, -inf, -5, 1e308, 1e308}));
    kinds.emplace_back(h.array({h.array({1, 2}), "3"}));
    kinds.emplace_back(h.array({"a", "", "c", 4}));

    std::vector<std::vector<Arg>> tails;
    for (size_t k : {0u, 3u, 6u, 12u, 13u, 15u}) {
        tails.push_back({kinds[k]});
        tails.push_back({kinds[k], kinds[13]});
        tails.push_back({kinds[k], "name", kinds[13], kinds[14]});
    }
    const std::vector<std::vector<Arg>> mixes = oxtest::argument_mixes(kinds, tails);

    for (const char* fn : kFunctions) {
        SCOPED_TRACE(fn);
        for (const auto& args : mixes) {
            size_t mark = h.pool_size();
            Outcome o = h.call(fn, args);
            ASSERT_TRUE(o.status == 0 || o.status == 1 || o.status == 14) << o.status;
            ASSERT_NE(o.result, nullptr);
            if (o.is_array()) {
                for (const Value* e : o.result->elems) ASSERT_LT(oxtest::value_text(e).size(), kLongestLine);
            }
            ASSERT_EQ(h.outstanding_texts, 0);
            // sort may grow the arrays it is given with new cells: keep them
            if (std::string(fn) != "sort") h.trim_pool(mark);
        }
    }
}

}  // namespace
