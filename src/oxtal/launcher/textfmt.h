// textfmt.h - printf-style formatting into std::string, of any length.
//
// Messages built from names and file paths have no useful upper bound, so
// every module that formats such a message formats it here: one pass into a
// small stack buffer, and a second pass at full length only when it overflows.
#pragma once

#include <cstdarg>
#include <string>

namespace ox {

std::string vformat(const char* format, va_list args);
std::string format_text(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Appends the formatted text to out.
void append_format(std::string& out, const char* format, ...) __attribute__((format(printf, 2, 3)));

}  // namespace ox
