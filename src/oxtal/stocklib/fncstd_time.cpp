// fncstd_time.cpp - times as integers (seconds since 1 January 1970, 32 bits)
// and their local date and time texts.
#include <cstdio>
#include <ctime>

#include "stocklib/fncstd.h"

namespace ox::stock {

namespace {

// Room for strftime output including its terminating NUL; a result that does not fit counts as a
// failure.
constexpr size_t kFormatBuffer = 256;

// Argument 0 as a local broken-down time; false when missing, negative or
// not convertible.
bool arg_local_time(Call& c, std::tm* out) {
    int t;
    // arg_int returns nonzero when the argument is missing, so a missing argument and a negative
    // time both end here before any conversion.
    if (arg_int(c, 0, &t) || t < 0) return false;
    std::time_t tt = t;
    return localtime_r(&tt, out) != nullptr;
}

bool in_range(int v, int lo, int hi) { return v >= lo && v <= hi; }

}  // namespace

// Formats the current local time with a strftime pattern; the result is empty when the conversion
// fails, or when the output is empty or longer than kFormatBuffer allows.
std::string local_time_text(const char* format) {
    std::time_t now = std::time(nullptr);
    std::tm tm;
    char buf[kFormatBuffer];
    if (!localtime_r(&now, &tm) || std::strftime(buf, sizeof buf, format, &tm) == 0) return {};
    return buf;
}

// The current time in seconds, narrowed to int.
void fn_curtime(Call& c) { result_int(c, static_cast<int>(std::time(nullptr))); }

void fn_bintime(Call& c) {
    int date, time;
    if (arg_int(c, 0, &date) || arg_int(c, 1, &time)) return result_int(c, 0, kStInvalidArgument);
    std::tm tm{};
    // The date argument is the digits YYYYMMDD and the time argument HHMMSS; a time of 134507
    // splits into hour 13, minute 45 and second 7.
    tm.tm_year = date / 10000;
    tm.tm_mon = date % 10000 / 100;
    tm.tm_mday = date % 100;
    tm.tm_hour = time / 10000;
    tm.tm_min = time % 10000 / 100;
    tm.tm_sec = time % 100;
    // The checks use calendar values, before they are turned into the offsets that std::tm counts
    // from.
    if (tm.tm_year < 1900 || !in_range(tm.tm_mon, 1, 12) || !in_range(tm.tm_mday, 1, 31) ||
        !in_range(tm.tm_hour, 0, 23) || !in_range(tm.tm_min, 0, 59) || !in_range(tm.tm_sec, 0, 59))
        return result_int(c, 0, kStInvalidArgument);
    // std::tm counts years from 1900 and months from 0.
    tm.tm_year -= 1900;
    tm.tm_mon -= 1;
    tm.tm_isdst = -1;  // daylight saving as the system knows it for that date
    std::time_t t = std::mktime(&tm);
    result_int(c, static_cast<int>(t));
}

void fn_strdate(Call& c) {
    std::tm tm;
    if (!arg_local_time(c, &tm)) return result_text(c, "", kStInvalidArgument);
    char buf[64];
    // Eight digits, year then month then day: the same layout that bintime takes as its date
    // argument.
    std::snprintf(buf, sizeof buf, "%4.4d%2.2d%2.2d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
    result_text(c, static_cast<const char*>(buf));
}

void fn_strtime(Call& c) {
    std::tm tm;
    if (!arg_local_time(c, &tm)) return result_text(c, "", kStInvalidArgument);
    char buf[64];
    // Six digits, HHMMSS: the same layout that bintime takes as its time argument.
    std::snprintf(buf, sizeof buf, "%2.2d%2.2d%2.2d", tm.tm_hour, tm.tm_min, tm.tm_sec);
    result_text(c, static_cast<const char*>(buf));
}

void fn_formattime(Call& c) {
    std::tm tm;
    const char* pattern;
    // Argument 0 is the time and argument 1 the strftime pattern.
    if (!arg_local_time(c, &tm) || arg_text(c, 1, &pattern)) return result_text(c, "", kStInvalidArgument);
    char buf[kFormatBuffer];
    size_t n = std::strftime(buf, sizeof buf, pattern, &tm);
    if (n == 0) return result_text(c, "", kStInvalidArgument);  // empty, or longer than the buffer
    result_text(c, static_cast<const char*>(buf));
}

}  // namespace ox::stock
