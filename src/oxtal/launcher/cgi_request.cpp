// cgi_request.cpp - reading the CGI request, decoding query and cookie texts
// into parameter lists, and the error page.
#include <poll.h>
#include <strings.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "launcher/cgi.h"
#include "launcher/cgi_codec.h"
#include "objmem/alloc.h"

namespace ox {

namespace {

constexpr size_t kErrorTextMax = 1024;

// The page, with the title and the message for the two "%s".
constexpr const char* kErrorPageHead =
    "Content-type: text/html\n\n<HTML>\n<HEAD>\n   <META HTTP-EQUIV=\"Content-Type\" CONTENT=\"text/html; "
    "charset=Shift_JIS\">\n   <TITLE>Oxtal error</TITLE>\n</HEAD>\n<BODY>\n\n<H1>\n<B><FONT SIZE=+3>Oxtal "
    "error.</FONT></B></H1>\n<FONT SIZE=+2>";
constexpr const char* kErrorPageMiddle = "</FONT>\n<BR><FONT SIZE=+2>";
constexpr const char* kErrorPageTail = "</FONT>\n<BR><B><FONT SIZE=+2></FONT></B>\n</BODY>\n</HTML>\n";

// CONTENT_LENGTH as a byte count: decimal digits with optional blanks
// around them; a sign or any other character makes it unusable. Values
// beyond the body limit saturate just above it.
bool parse_length(const char* text, long* out) {
    const char* p = text;
    while (*p == ' ' || *p == '\t') ++p;
    if (*p < '0' || *p > '9') return false;
    long n = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        if (n <= kCgiMaxBody) n = n * 10 + (*p - '0');
    }
    while (*p == ' ' || *p == '\t') ++p;
    if (*p) return false;
    *out = n;
    return true;
}

// Reads up to n bytes from the process's standard input, waiting at most
// kCgiReadIdleSeconds for each further piece. Returns the count read.
size_t read_standard_input(char* buffer, size_t n) {
    size_t got = 0;
    while (got < n) {
        pollfd pfd{STDIN_FILENO, POLLIN, 0};
        int ready = ::poll(&pfd, 1, kCgiReadIdleSeconds * 1000);
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) break;
        ssize_t r = ::read(STDIN_FILENO, buffer + got, n - got);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        got += static_cast<size_t>(r);
    }
    return got;
}

size_t read_stream(Stream* in, char* buffer, size_t n) {
    // Nothing has read the process's standard input yet at this point, so
    // its descriptor can be read directly, with a wait limit.
    if (in && in->handle == stdin) return read_standard_input(buffer, n);
    size_t got = 0;
    while (in && in->read && got < n) {
        long r = in->read(in, buffer + got, 1, n - got);
        if (r <= 0) break;
        got += static_cast<size_t>(r);
    }
    return got;
}

char* read_body(const char* content_length, Stream* in, Stream* out) {
    long length = 0;
    if (!content_length || !parse_length(content_length, &length)) {
        cgi_error_page(out, kCgiProtocolError, "Could not get length of input data.");
        return nullptr;
    }
    if (length > kCgiMaxBody) {
        cgi_error_page(out, kCgiProtocolError, "Input data too large : %s", content_length);
        return nullptr;
    }
    char* body = static_cast<char*>(xmalloc(static_cast<size_t>(length) + 1));
    size_t got = read_stream(in, body, static_cast<size_t>(length));
    if (got < static_cast<size_t>(length)) {
        xfree(body);
        cgi_error_page(out, kCgiProtocolError, "Reading input data failed.");
        return nullptr;
    }
    body[length] = '\0';
    return body;
}

// Separator rules of the two kinds of text.
struct PairSyntax {
    char separator;
    bool plus_is_blank;
    bool skip_blanks_after_separator;
};
constexpr PairSyntax kQuerySyntax{'&', true, false};
constexpr PairSyntax kCookieSyntax{';', false, true};

int count_pairs(const char* text, const PairSyntax& syntax) {
    int pairs = 1;
    for (const char* p = text; *p; ++p)
        if (*p == syntax.separator) ++pairs;
    return pairs;
}

// Decodes a copy of text in place into the records after list[0]. Decoded
// bytes never outnumber their source bytes, so the writer stays behind the
// reader. A "%" with fewer than two bytes after it ends the text; one not
// followed by two hexadecimal digits (or encoding a NUL byte) stays as it is.
int decode_pairs(const char* text, ParamRecord* list, const PairSyntax& syntax) {
    char* buffer = xstrdup(text);
    list[0].kind = 6;
    list[0].name = buffer;
    list[0].value = nullptr;
    int pairs = 0;
    const char* r = buffer;
    char* w = buffer;
    auto open_pair = [&] {
        ParamRecord& rec = list[++pairs];
        rec.kind = 5;
        rec.name = w;
        rec.value = nullptr;
        list[pairs - 1].next = &rec;
        rec.next = nullptr;
    };
    open_pair();
    while (*r) {
        char ch = *r;
        if (ch == syntax.separator) {
            *w++ = '\0';
            ++r;
            if (syntax.skip_blanks_after_separator)
                while (*r == ' ' || *r == '\t') ++r;
            open_pair();
        } else if (ch == '=' && !list[pairs].value) {
            *w++ = '\0';
            ++r;
            list[pairs].value = w;
        } else if (ch == '+' && syntax.plus_is_blank) {
            *w++ = ' ';
            ++r;
        } else if (ch == '%') {
            if (!r[1] || !r[2]) break;
            int byte = cgi::escaped_byte(r + 1);
            if (byte < 0) {
                *w++ = *r++;
            } else {
                *w++ = static_cast<char>(byte);
                r += 3;
            }
        } else {
            *w++ = *r++;
        }
    }
    *w = '\0';
    return pairs;
}

int parse(const char* text, ParamRecord* list, const PairSyntax& syntax) {
    if (!text) return 0;
    if (!list) return count_pairs(text, syntax);
    return decode_pairs(text, list, syntax);
}

}  // namespace

char* cgi_read_request(const char* method, const char* content_length, const char* query_string, Stream* in,
                       Stream* out) {
    if (!method) return nullptr;
    if (strcasecmp(method, "post") == 0) return read_body(content_length, in, out);
    if (strcasecmp(method, "get") == 0) return query_string ? xstrdup(query_string) : nullptr;
    cgi_error_page(out, kCgiProtocolError, "Unknown method : %s", method);
    return nullptr;
}

int cgi_parse_query(const char* text, ParamRecord* list) { return parse(text, list, kQuerySyntax); }
int cgi_parse_cookies(const char* text, ParamRecord* list) { return parse(text, list, kCookieSyntax); }

ParamRecord* cgi_new_list(int pairs) {
    size_t n = static_cast<size_t>(pairs < 0 ? 0 : pairs) + 1;
    auto* list = static_cast<ParamRecord*>(xmalloc(n * sizeof(ParamRecord)));
    std::memset(list, 0, n * sizeof(ParamRecord));
    return list;
}

void cgi_free_list(ParamRecord* list) {
    if (!list) return;
    xfree(list[0].name);
    xfree(list);
}

void cgi_error_page(Stream* out, const char* title, const char* format, ...) {
    if (!out) return;
    char text[kErrorTextMax];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    std::string page = kErrorPageHead;
    // the method name of a request ends up in the page
    cgi::append_html_escaped(page, title ? title : "");
    page += kErrorPageMiddle;
    cgi::append_html_escaped(page, text);
    page += kErrorPageTail;
    if (out->write) out->write(out, page.data(), 1, page.size());
    if (out->flush) out->flush(out);
}

}  // namespace ox
