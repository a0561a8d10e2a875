// textfmt.cpp - printf-style formatting into std::string.
#include "launcher/textfmt.h"

#include <cstdio>

namespace ox {

std::string vformat(const char* format, va_list args) {
    char small[256];
    va_list copy;
    // Each pass formats from its own copy, because vsnprintf consumes a va_list and the second
    // pass must read the arguments again.
    va_copy(copy, args);
    int n = std::vsnprintf(small, sizeof small, format, copy);
    va_end(copy);
    // A format error yields an empty string, just like an empty result.
    if (n < 0) return std::string();
    // The count excludes the terminator: 255 characters fit the 256-byte buffer, 256 need the
    // second pass.
    if (size_t(n) < sizeof small) return std::string(small, size_t(n));
    // One extra byte holds the terminator that vsnprintf always writes; the resize below drops it.
    std::string big(size_t(n) + 1, '\0');
    va_copy(copy, args);
    std::vsnprintf(big.data(), big.size(), format, copy);
    va_end(copy);
    big.resize(size_t(n));
    return big;
}

std::string format_text(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string text = vformat(format, args);
    va_end(args);
    return text;
}

void append_format(std::string& out, const char* format, ...) {
    va_list args;
    va_start(args, format);
    out += vformat(format, args);
    va_end(args);
}

}  // namespace ox
