// Time functions and the YEAR, DATE and TIME variables.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "harness.h"

using oxtest::Arg;
using oxtest::Host;
using oxtest::Outcome;

namespace {

// Runs a test body in a fixed time zone and restores the process's one.
class StocklibTime : public ::testing::Test {
protected:
    // Saving TZ here and restoring it in TearDown keeps a zone set by one test from reaching later
    // tests in the same process.
    void SetUp() override {
        const char* tz = std::getenv("TZ");
        had_tz_ = tz != nullptr;
        if (tz) saved_tz_ = tz;
    }
    void TearDown() override {
        if (had_tz_) setenv("TZ", saved_tz_.c_str(), 1);
        else unsetenv("TZ");
        // tzset makes the restored or removed TZ take effect for later local-time conversions.
        tzset();
    }
    // setenv alone does not change conversions already set up; tzset rereads TZ.
    static void zone(const char* tz) {
        setenv("TZ", tz, 1);
        tzset();
    }
    // With tm_isdst of -1, mktime decides whether summer time applies, so the expected value
    // follows each zone's rules as the library's conversion must.
    static long local(int y, int mo, int d, int h, int mi, int s) {
        std::tm tm{};
        tm.tm_year = y - 1900;
        tm.tm_mon = mo - 1;
        tm.tm_mday = d;
        tm.tm_hour = h;
        tm.tm_min = mi;
        tm.tm_sec = s;
        tm.tm_isdst = -1;
        return static_cast<long>(std::mktime(&tm));
    }

    bool had_tz_ = false;
    std::string saved_tz_;
};

// bintime reads the date as YYYYMMDD and the time as HHMMSS. In UTC, 19700102 with 10203 is one
// day plus 1 h 2 min 3 s: 86400+3600+120+3. The refused inputs include years before 1900, hour 24,
// minute or second 60, month 0 or 13, day 0 or 32, and negative values.
TEST_F(StocklibTime, Bintime) {
    Host h;
    for (const char* tz : {"UTC0", "CET-1CEST,M3.5.0,M10.5.0/3", "EST5EDT,M3.2.0,M11.1.0"}) {
        SCOPED_TRACE(tz);
        zone(tz);
        EXPECT_EQ(h.call("bintime", {20240229, 123456}).num(), local(2024, 2, 29, 12, 34, 56));
        EXPECT_EQ(h.call("bintime", {20240715, 0}).num(), local(2024, 7, 15, 0, 0, 0));  // summer time
        // the day is not checked against the month; the conversion normalises it
        EXPECT_EQ(h.call("bintime", {20240431, 0}).num(), h.call("bintime", {20240501, 0}).num());
    }
    zone("UTC0");
    EXPECT_EQ(h.call("bintime", {19700101, 0}).num(), 0);
    EXPECT_EQ(h.call("bintime", {19700102, 10203}).num(), 86400 + 3600 + 120 + 3);

    const std::vector<std::vector<Arg>> bad = {
        {18991231, 0}, {20240101, 246000}, {20241301, 0}, {20240001, 0}, {20240100, 0},
        {20240132, 0}, {20240101, 236000}, {20240101, 235960}, {-20240101, 0}, {20240101, -1},
        {20240101}, {},
    };
    for (const auto& args : bad) {
        Outcome o = h.call("bintime", args);
        EXPECT_EQ(o.num(), 0);
        EXPECT_EQ(o.status, 1);
    }
}

// Both texts use the local zone. The same instant, 09:05:03 in UTC, reads as 18:05:03 under JST-9.
// A negative time or a missing argument is refused with empty text.
TEST_F(StocklibTime, DateAndTimeTexts) {
    Host h;
    zone("UTC0");
    EXPECT_EQ(h.call("strdate", {0}).text(), "19700101");
    long t = local(2024, 3, 7, 9, 5, 3);
    EXPECT_EQ(h.call("strdate", {static_cast<int>(t)}).text(), "20240307");
    EXPECT_EQ(h.call("strtime", {static_cast<int>(t)}).text(), "090503");
    zone("JST-9");
    EXPECT_EQ(h.call("strtime", {static_cast<int>(t)}).text(), "180503");
    EXPECT_EQ(h.call("formattime", {static_cast<int>(t), "%Y-%m-%d %H:%M"}).text(), "2024-03-07 18:05");
    for (const char* fn : {"strdate", "strtime"}) {
        SCOPED_TRACE(fn);
        EXPECT_EQ(h.call(fn, {-1}).status, 1);
        EXPECT_EQ(h.call(fn, {-1}).text(), "");
        EXPECT_EQ(h.call(fn).status, 1);
    }
}

// A 255-byte format fits. A 256-byte one is refused, and so is "%Y" plus 253 bytes: its 255-byte
// format expands to 257 bytes. An empty format is also refused.
TEST_F(StocklibTime, Formattime) {
    Host h;
    zone("UTC0");
    EXPECT_EQ(h.call("formattime", {86400, "%d.%m.%Y"}).text(), "02.01.1970");
    std::string fits(255, 'x');
    EXPECT_EQ(h.call("formattime", {0, fits}).text(), fits);
    const std::vector<std::vector<Arg>> bad = {
        {0, ""}, {0, std::string(256, 'x')}, {0, "%Y" + std::string(253, 'x')}, {-5, "%Y"}, {0}, {},
    };
    for (const auto& args : bad) {
        Outcome o = h.call("formattime", args);
        EXPECT_EQ(o.text(), "");
        EXPECT_EQ(o.status, 1);
    }
}

// The result is bounded by two clock reads taken around the call. The status line starts with the
// padded function name and the code [E=  0]. DATE and TIME are checked only for their length and
// separators.
TEST_F(StocklibTime, CurtimeAndVariables) {
    Host h;
    long before = static_cast<long>(std::time(nullptr));
    Outcome o = h.call("curtime");
    long after = static_cast<long>(std::time(nullptr));
    EXPECT_GE(o.num(), before);
    EXPECT_LE(o.num(), after);
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.line.substr(0, 23), "curtime   [E=  0]succes");

    std::string year = h.read_var("YEAR").text();
    std::string date = h.read_var("DATE").text();
    std::string time = h.read_var("TIME").text();
    std::time_t now = std::time(nullptr);
    std::tm tm;
    localtime_r(&now, &tm);
    char expect[16];
    std::strftime(expect, sizeof expect, "%Y", &tm);
    EXPECT_EQ(year, expect);
    ASSERT_EQ(date.size(), 5u);
    EXPECT_EQ(date[2], '/');
    ASSERT_EQ(time.size(), 8u);
    EXPECT_EQ(time[2], ':');
    EXPECT_EQ(time[5], ':');
}

}  // namespace
