// Every function of the texts, files and times families called with every
// mix of argument counts and kinds (nil, numbers out of range, huge texts,
// arrays): each answers with a known status and a result, frees what it
// fetched, and never crashes.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "harness.h"

using oxtest::Arg;
using oxtest::Host;
using oxtest::Outcome;

namespace {

const char* const kFunctions[] = {
    "length", "asc",      "chr",         "lower",      "upper",         "lpad",    "rpad",     "ltrim",
    "rtrim",  "replace",  "substr",      "translate",  "instr",         "to_char", "split",    "join",
    "open",   "close",    "flush",       "output",     "print",         "printstring", "readline", "filecopy",
    "filemove", "filedelete", "file_mod_time", "makepath", "curtime", "bintime", "strdate", "strtime",
    "formattime", "touch",
};

TEST(StocklibBadInput, EveryFunctionEveryArgumentMix) {
    char tmpl[] = "/tmp/ox_stocklib_bad_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    char* old = getcwd(nullptr, 0);
    ASSERT_EQ(chdir(tmpl), 0);  // the file functions create what they are given

    Host h;
    h.in.input = "line one\nline two";
    const std::string huge(1 << 18, 'a');
    std::vector<Arg> kinds;
    // made once: the library never changes its arguments
    for (const Arg& a : std::vector<Arg>{Arg::nil(), 0, -1, 7, 2147483647, -2147483647 - 1, 1e300, NAN, -0.5, "",
                                         "x", "%Y", huge, "9,999.99eeee"})
        kinds.emplace_back(h.make(a));
    kinds.emplace_back(h.array({1, "two", Arg::nil()}));
    const std::set<int> known = {0, 1, 2, 4, 5, 7, 12, 13, 15, 16};

    const std::vector<std::vector<Arg>> mixes =
        oxtest::argument_mixes(kinds, {{kinds[0]}, {kinds[3]}, {kinds[12]}, {kinds[14]}});

    size_t calls = 0;
    for (const char* fn : kFunctions) {
        SCOPED_TRACE(fn);
        for (const auto& args : mixes) {
            size_t mark = h.pool_size();
            Outcome o = h.call(fn, args);
            ++calls;
            EXPECT_TRUE(known.count(o.status)) << "status " << o.status;
            EXPECT_EQ(o.rc, o.status);
            EXPECT_FALSE(o.line.empty());
            ASSERT_EQ(h.outstanding_texts, 0);
            h.trim_pool(mark);
            h.out.output.clear();
            h.err.output.clear();
            h.log_stream.output.clear();
            h.log.clear();
        }
        h.call("close");
        h.call("output");
    }
    EXPECT_GT(calls, 30000u);

    ASSERT_EQ(chdir(old), 0);
    std::free(old);
    std::system((std::string("rm -rf '") + tmpl + "'").c_str());
}

// Pictures made of random picture elements, for numbers of every size: the
// result is a text of blanks, digits and picture characters, or all "#".
TEST(StocklibBadInput, RandomPictures) {
    Host h;
    const char* const parts[] = {"9", "0", ",", ".", "s", "mi", "pr", "eeee", "b", "x", "$", "E", "S", "99999"};
    const double numbers[] = {0, -0.0, 1, -1, 0.5, -0.005, 9.995, 123456.789, -987654321.5, 1e-300, 1e300,
                              -1e300, 2147483648.0, 4.9e-324, NAN, INFINITY, -INFINITY};
    uint32_t seed = 12345;
    auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) & 0x7fff;
    };
    for (int i = 0; i < 4000; ++i) {
        std::string picture;
        for (uint32_t n = next() % 12; n > 0; --n) picture += parts[next() % (sizeof parts / sizeof parts[0])];
        for (double d : numbers) {
            size_t mark = h.pool_size();
            Outcome o = h.call("to_char", {d, picture});
            ASSERT_EQ(o.status, 0) << picture;
            std::string r = o.text();
            bool hashes = !r.empty() && r.find_first_not_of('#') == std::string::npos;
            EXPECT_TRUE(hashes || r.find_first_not_of(" 0123456789,.+-<>E") == std::string::npos)
                << picture << " " << d << " -> " << r;
            h.trim_pool(mark);
        }
    }
    EXPECT_EQ(h.outstanding_texts, 0);
}

// System variables read, assigned or indexed in every way a caller could
// get wrong: each answers with a value or none and status 0.
TEST(StocklibBadInput, SystemVariablesAnyAccess) {
    Host h;
    const char* const vars[] = {"HTTP_HEADER", "YEAR", "DATE", "TIME", "JOB", "HOST", "PID", "OSUSER", "COOKIE",
                                "CONTENTTYPE_INITFLAG", "CUR_SRC_DIR", "SOURCE", "PAR_CNT", "PAR", "RLINE"};
    const std::string huge(1 << 18, 'h');
    const std::vector<std::vector<Arg>> arg_sets = {
        {}, {Arg::nil()}, {-1}, {2147483647}, {huge}, {h.array({1, 2})}, {0, "x", 3},
    };
    h.program_args = {"a", huge};
    for (const char* v : vars) {
        SCOPED_TRACE(v);
        for (uint64_t kinds : {0x20u, 0x10u, 0xa0u, 0x90u, 0u}) {
            for (const auto& args : arg_sets) {
                Outcome o = h.raw(v, kinds, args);
                EXPECT_EQ(o.rc, 0);
                ASSERT_EQ(h.outstanding_texts, 0);
            }
        }
    }
    // only HTTP_HEADER takes assignments: the last one stored the text of 0
    EXPECT_EQ(h.read_var("HTTP_HEADER").text(), "0");
}

}  // namespace
