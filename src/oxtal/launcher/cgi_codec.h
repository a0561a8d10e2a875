// cgi_codec.h - the "%xx" escapes and the HTML escaping shared by the
// request decoder (its error page) and the default library's cookie, link
// and form writers. Header-only: the library is a separate shared object and
// links no interpreter module.
#pragma once

#include <string>
#include <string_view>

namespace ox::cgi {

// Value of a hexadecimal digit, -1 for any other byte.
inline int hex_digit(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The byte of the escape whose two digits start at p (p[0] and p[1] must be
// readable), or -1 when they are not both hexadecimal or name the NUL byte.
// An escaped NUL cannot live in a zero-terminated text without cutting it
// short, so the caller keeps such an escape as it was written.
inline int escaped_byte(const char* p) {
    int hi = hex_digit(static_cast<unsigned char>(p[0]));
    int lo = hi < 0 ? -1 : hex_digit(static_cast<unsigned char>(p[1]));
    if (lo < 0) return -1;
    int byte = hi * 16 + lo;
    return byte == 0 ? -1 : byte;
}

// Appends text with every byte that is not an ASCII letter or digit (nor
// "_" when keep_underscore) written as "%" and two upper-case hexadecimal
// digits; a blank becomes "+" when blank_as_plus.
inline void append_escaped(std::string& out, std::string_view text, bool keep_underscore, bool blank_as_plus) {
    static const char kHex[] = "0123456789ABCDEF";
    for (unsigned char c : text) {
        bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                     (keep_underscore && c == '_');
        if (plain) {
            out.push_back(static_cast<char>(c));
        } else if (blank_as_plus && c == ' ') {
            out.push_back('+');
        } else {
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 15]);
        }
    }
}

// Appends text with the HTML markup characters written as entities, so a
// request's or a program's text cannot end an attribute or open a tag.
inline void append_html_escaped(std::string& out, std::string_view text) {
    for (char c : text) {
        switch (c) {
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '&': out += "&amp;"; break;
        case '"': out += "&quot;"; break;
        default: out.push_back(c);
        }
    }
}

}  // namespace ox::cgi
