// The library frame: descriptor and table, the call wrapper, status lines.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "harness.h"

using oxtest::Arg;
using oxtest::Host;
using oxtest::Outcome;

namespace {

struct ExpectedRow {
    const char* name;  // null: second form of the row above
    uint32_t kinds;
};

// The table in its fixed order: lookups by index depend on it.
const ExpectedRow kTable[] = {
    {"length", 1},        {"asc", 1},          {"chr", 1},           {"lower", 1},
    {"upper", 1},         {"lpad", 1},         {"rpad", 1},          {"ltrim", 1},
    {"rtrim", 1},         {"replace", 1},      {"substr", 1},        {"translate", 1},
    {"instr", 1},         {"to_char", 1},      {"split", 1},         {"join", 1},
    {"open", 1},          {"close", 1},        {"flush", 1},         {"output", 1},
    {"print", 1},         {"printstring", 1},  {"readline", 1},      {"systemtime", 1},
    {"filecopy", 1},      {"filemove", 1},     {"filedelete", 1},    {"file_mod_time", 1},
    {"makepath", 1},      {"getopt", 1},       {"sleep", 1},         {"system", 1},
    {"getenv", 1},        {"setenv", 1},       {"curtime", 1},       {"bintime", 1},
    {"strdate", 1},       {"strtime", 1},      {"formattime", 1},    {"log", 1},
    {"log10", 1},         {"pow", 1},          {"sqrt", 1},          {"sum", 1},
    {"max", 1},           {"min", 1},          {"avg", 1},           {"stddev", 1},
    {"ceil", 1},          {"floor", 1},        {"sort", 1},          {"compute", 1},
    {"percent", 1},       {"percentile", 1},   {"regression", 1},    {"regression2", 1},
    {"histgram", 1},      {"histogram", 1},    {"pearson", 1},       {"pearchart", 1},
    {"pareto", 1},        {"palette", 1},      {"xsql", 4},          {nullptr, 1},
    {"xfetch", 1},        {"xclose", 1},       {"directory", 1},     {"array", 1},
    {"fileread", 1},      {"fformat", 1},      {"fileformat", 1},    {"xfseek", 1},
    {"xfposition", 1},    {"html", 8},         {nullptr, 1},         {"getcookie", 1},
    {"setcookie", 1},     {"con_open", 1},     {"con_refresh", 1},   {"con_get_mess", 1},
    {"con_get_param", 1}, {"con_select_param", 1}, {"HTTP_HEADER", 32}, {nullptr, 16},
    {"YEAR", 32},         {"DATE", 32},        {"TIME", 32},         {"JOB", 32},
    {"HOST", 32},         {"PID", 32},         {"OSUSER", 32},       {"COOKIE", 32},
    {"CONTENTTYPE_INITFLAG", 32}, {"CUR_SRC_DIR", 32}, {"SOURCE", 32}, {"PAR_CNT", 32},
    {"PAR", 160},         {"RLINE", 160},      {"con_find_mess", 1}, {"msleep", 1},
    {"touch", 1},
};

TEST(StocklibFrame, DescriptorAndTable) {
    const PrimLibrary* lib = oxtest::library();
    EXPECT_STREQ(lib->name, "DEFAULTLIB");
    EXPECT_EQ(lib->libVersion, 16u);
    EXPECT_EQ(lib->interfaceVersion, 3u);
    ASSERT_EQ(lib->primitiveCount, 101u);
    ASSERT_EQ(sizeof kTable / sizeof kTable[0], 101u);
    ASSERT_NE(lib->onEvent, nullptr);
    ASSERT_NE(lib->onEvent2, nullptr);
    EXPECT_EQ(lib->onEvent2(nullptr, 0), 0);
    for (size_t i = 0; i < 101; ++i) {
        const PrimEntry& r = lib->primitives[i];
        SCOPED_TRACE("row " + std::to_string(i));
        if (kTable[i].name) {
            ASSERT_NE(r.name, nullptr);
            EXPECT_STREQ(r.name, kTable[i].name);
        } else {
            EXPECT_EQ(r.name, nullptr);
        }
        EXPECT_EQ(r.kinds, kTable[i].kinds);
        EXPECT_NE(r.handler, nullptr);
    }
    EXPECT_EQ(lib->primitives[101].name, nullptr);
    EXPECT_EQ(lib->primitives[101].kinds, 0u);
}

// Every function call: status handed to set_status, the status line in the
// library's format at level 3 (success) or 2 (failure), temporaries freed.
TEST(StocklibFrame, StatusLinesAndLevels) {
    Host h;
    struct Case {
        const char* fn;
        std::vector<Arg> args;
        int status;
        const char* line;
        int level;
    };
    const Case cases[] = {
        {"length", {"abc"}, 0, "length    [E=  0]success ,R=\"3\"", 3},
        {"length", {}, 1, "length    [E=  1]invalid argument ,R=\"0\"", 2},
        // the result shows with at most 10 characters
        {"upper", {"abcdefghijklmnop"}, 0, "upper     [E=  0]success ,R=\"ABCDEFGHIJ\"", 3},
        // an array result shows as ARRAY
        {"split", {",", "a,b"}, 0, "split     [E=  0]success ,R=\"ARRAY\"", 3},
        // names longer than the column are not cut
        {"file_mod_time", {""}, 1, "file_mod_time[E=  1]invalid argument ,R=\"0\"", 2},
        {"close", {77}, 5, "close     [E=  5]invalid file number ,R=\"0\"", 2},
        {"filedelete", {"/nonexistent/x"}, 12, "filedelete[E= 12]cannot delete file ,R=\"0\"", 2},
        {"readline", {3}, 5, "readline  [E=  5]invalid file number ,R=\"\"", 2},
        // a double result shows in %.4e form
        {"sqrt", {4}, 0, "sqrt      [E=  0]success ,R=\"2.0000e+00\"", 3},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.fn);
        Outcome o = h.call(k.fn, k.args);
        EXPECT_EQ(o.status, k.status);
        EXPECT_EQ(o.rc, k.status);
        EXPECT_EQ(o.line, k.line);
        EXPECT_EQ(o.level, k.level);
        EXPECT_EQ(h.outstanding_texts, 0);
    }
}

TEST(StocklibFrame, LogLevelFiltersStatusLines) {
    Host h;
    h.trace_level = 2;
    EXPECT_EQ(h.call("length", {"x"}).line, "");
    EXPECT_EQ(h.call("length", {}).line, "length    [E=  1]invalid argument ,R=\"0\"");
}

// Many text arguments in one call: every converted text is freed afterwards.
TEST(StocklibFrame, TemporariesOfManyArguments) {
    Host h;
    std::vector<Arg> parts;
    for (int i = 0; i < 40; ++i) parts.emplace_back("p" + std::to_string(i));
    Outcome o = h.call("makepath", parts);
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.text().substr(0, 9), "p0/p1/p2/");
    EXPECT_EQ(h.outstanding_texts, 0);
}

TEST(StocklibFrame, StartIsOncePerContext) {
    Host h;
    // a second start for the same context keeps its state
    Outcome opened = h.call("open", {"/dev/null", 0});
    ASSERT_EQ(opened.num(), 5);
    EXPECT_EQ(h.notify(OX_EVENT_CONTEXT_CREATED), 0);
    EXPECT_EQ(h.call("close", {5}).status, 0);
    // unknown notifications are ignored
    EXPECT_EQ(h.notify(4), 0);
    EXPECT_EQ(h.notify(99), 0);
}

// Out of memory inside a function ends the process: one log line, exit
// status 0x8000004 (of which the parent sees the low byte).
TEST(StocklibFrameDeathTest, OutOfMemoryIsFatal) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            Host h;
            h.log_to_stderr = true;
            h.exhausted = true;
            h.call("upper", {"abc"});
        },
        ::testing::ExitedWithCode(0x8000004 & 0xff), "DefaultFuncs: cannot allocate memory");
}

}  // namespace
