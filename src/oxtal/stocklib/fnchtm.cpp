// fnchtm.cpp - the default library's HTML output and cookies.
//
// The HTML writer sends the HTTP header before the first output of a
// request, and rewrites calls written into the page as "!{target.func(args)}"
// so that a link or a form submits back into the program: a link becomes a
// URL whose query carries RYXFUNC, RYXARGn and RYXARGNUM; a form's action
// becomes the target and the call is kept as the pending form, whose hidden
// inputs are written before the closing form tag. A form field named like a
// bare-name argument turns that argument into a reference (RYXREFn), so the
// request takes the field's value.
#include "stocklib/fnchtm.h"

#include <strings.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "launcher/cgi_codec.h"
#include "oxtal_stream.h"
#include "stocklib/sysvars.h"

namespace ox::stock {

namespace {

constexpr const char* kHtmlState = "!html";
constexpr int kStandardOutput = 1;
constexpr int kWriteAttempts = 100;

enum class TagState { Outside, FormTag, FieldTag };

struct FormArgument {
    std::string value;
    std::string name;       // set when the argument was a bare name
    bool has_value = true;  // false once a form field of that name was met
};

struct PendingForm {
    bool active = false;
    std::string function;
    std::vector<FormArgument> args;
};

struct HtmlState {
    TagState tag = TagState::Outside;
    bool in_quote = false;
    // An empty text asked for the header while there was nothing to write:
    // it goes out with the next output or at the end of the request.
    bool header_wanted = false;
    PendingForm form;
};

HtmlState* html_state(Call& c) { return static_cast<HtmlState*>(state_find(c.state, kHtmlState)); }

bool is_blank(char ch) { return ch == ' ' || ch == '\t' || ch == '\r' || ch == '\n'; }
bool is_letter(char ch) { return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z'); }
bool is_digit(char ch) { return ch >= '0' && ch <= '9'; }
bool is_name_char(char ch) { return is_letter(ch) || is_digit(ch) || ch == '_'; }

std::string_view trim(std::string_view s) {
    while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
    return s;
}

bool is_bare_name(std::string_view s) {
    if (s.empty() || !is_letter(s[0])) return false;
    for (char ch : s)
        if (!is_name_char(ch)) return false;
    return true;
}

bool same_name(std::string_view a, std::string_view b) {
    return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// Writes all of text, retrying writes a signal interrupted.
bool write_all(Stream* s, const char* text, size_t n) {
    if (!s || !s->write) return false;
    int attempts = 0;
    while (n > 0) {
        errno = 0;
        long w = s->write(s, text, 1, n);
        if (w > 0) {
            text += w;
            n -= static_cast<size_t>(w);
            continue;
        }
        if (errno != EINTR || ++attempts > kWriteAttempts) return false;
    }
    return true;
}

// ---------------------------------------------------------------------------
// The HTTP header

Stream* standard_output(LibContext* lib) {
    return lib->get_stream ? lib->get_stream(lib, kStandardOutput) : nullptr;
}

void append_header(LibState* lib, std::string& out) {
    if (auto* st = static_cast<HtmlState*>(state_find(lib, kHtmlState))) st->header_wanted = false;
    if (slot_int(lib, kSlotContentTypeInit) == 0) return;
    if (const char* header = slot_text(lib, kSlotHttpHeader)) {
        out += header;
        // a header assigned without its line end would swallow the next line
        if (*header && out.back() != '\n') out.push_back('\n');
    }
    if (const char* cookies = slot_text(lib, kSlotCookie)) out += cookies;
    out.push_back('\n');
    slot_set_text(lib, kSlotHttpHeader, kDefaultHttpHeader);
    slot_set_text(lib, kSlotCookie, "");
    slot_set_int(lib, kSlotContentTypeInit, 0);
}

// ---------------------------------------------------------------------------
// Calls written into the page

// Index of the brace that closes the call starting at from, or npos. Quotes
// (single or double) are respected; a backslash keeps a quote inside.
size_t call_end(std::string_view text, size_t from) {
    int depth = 0;
    char quote = 0;
    for (size_t i = from; i < text.size(); ++i) {
        char ch = text[i];
        if (quote) {
            if (ch == '\\' && i + 1 < text.size()) ++i;
            else if (ch == quote) quote = 0;
        } else if (ch == '"' || ch == '\'') {
            quote = ch;
        } else if (ch == '{') {
            ++depth;
        } else if (ch == '}') {
            if (depth == 0) return i;
            --depth;
        }
    }
    return std::string_view::npos;
}

struct CallText {
    std::string_view target;  // empty: the current book's source file
    std::string_view function;
    std::string_view args;    // between the parentheses
};

// Splits "target.function(args)"; false when no function name is found.
bool split_call(std::string_view call, CallText* out) {
    call = trim(call);
    int depth = 0;
    char quote = 0;
    size_t open = std::string_view::npos, close = std::string_view::npos;
    for (size_t i = 0; i < call.size(); ++i) {
        char ch = call[i];
        if (quote) {
            if (ch == '\\' && i + 1 < call.size()) ++i;
            else if (ch == quote) quote = 0;
        } else if (ch == '"' || ch == '\'') {
            quote = ch;
        } else if (ch == '(') {
            if (depth++ == 0) open = i;
        } else if (ch == ')' && depth > 0) {
            if (--depth == 0) close = i;
        }
    }
    std::string_view head = call;
    out->args = {};
    if (open != std::string_view::npos && close != std::string_view::npos && close > open) {
        head = trim(call.substr(0, open));
        out->args = call.substr(open + 1, close - open - 1);
    }
    size_t start = head.size();
    while (start > 0 && is_name_char(head[start - 1])) --start;
    out->function = head.substr(start);
    if (!is_bare_name(out->function)) return false;
    std::string_view before = trim(head.substr(0, start));
    if (before.empty()) {
        out->target = {};
        return true;
    }
    if (before.back() != '.') return false;
    out->target = trim(before.substr(0, before.size() - 1));
    return !out->target.empty();
}

// The arguments split at "," outside quotes and parentheses; "^" escapes
// the next character inside quotes.
std::vector<std::string_view> split_arguments(std::string_view args) {
    std::vector<std::string_view> out;
    if (trim(args).empty()) return out;
    int depth = 0;
    char quote = 0;
    size_t start = 0;
    for (size_t i = 0; i < args.size(); ++i) {
        char ch = args[i];
        if (quote) {
            if ((ch == '^' || ch == '\\') && i + 1 < args.size()) ++i;
            else if (ch == quote) quote = 0;
        } else if (ch == '"' || ch == '\'') {
            quote = ch;
        } else if (ch == '(') {
            ++depth;
        } else if (ch == ')') {
            if (depth > 0) --depth;
        } else if (ch == ',' && depth == 0) {
            out.push_back(trim(args.substr(start, i - start)));
            start = i + 1;
        }
    }
    out.push_back(trim(args.substr(start)));
    return out;
}

// An argument's value in the value text encoding; empty when it cannot be
// evaluated.
std::string argument_value(Call& c, std::string_view expression) {
    if (expression.empty() || !c.lib->eval) return {};
    std::string source(expression);
    Value* v = c.lib->eval(c.lib, source.c_str());
    if (!v || !c.lib->hostOps || !c.lib->hostOps->serialize) return {};
    char* encoded = c.lib->hostOps->serialize(v, c.ops());
    std::string text = encoded ? encoded : "";
    if (encoded && c.lib->hostOps->free_serialized) c.lib->hostOps->free_serialized(encoded);
    return text;
}

// The target as text; false when its expression does not evaluate.
bool call_target(Call& c, std::string_view expression, std::string* out) {
    if (expression.empty()) {
        const char* path = c.lib->source_path ? c.lib->source_path(c.lib) : nullptr;
        std::string_view file = path ? path : "";
        size_t cut = file.find_last_of("/\\");
        *out = cut == std::string_view::npos ? file : file.substr(cut + 1);
        return true;
    }
    if (!c.lib->eval) return false;
    std::string source(expression);
    Value* v = c.lib->eval(c.lib, source.c_str());
    if (!v) return false;
    *out = value_text(c, v);
    return true;
}

void append_link(std::string& out, const std::string& target, std::string_view function,
                 const std::vector<FormArgument>& args) {
    out += target;
    out += "?RYXFUNC=";
    cgi::append_escaped(out, function, false, true);
    for (size_t n = 0; n < args.size(); ++n) {
        out += "&RYXARG";
        out += std::to_string(n);
        out.push_back('=');
        cgi::append_escaped(out, args[n].value, false, true);
    }
    out += "&RYXARGNUM=";
    out += std::to_string(args.size());
}

void append_hidden(std::string& out, std::string_view name, std::string_view value) {
    out += "<INPUT TYPE=\"HIDDEN\" NAME=\"";
    cgi::append_html_escaped(out, name);
    out += "\" VALUE=\"";
    cgi::append_html_escaped(out, value);
    out += "\">\n";
}

void append_hidden_inputs(std::string& out, PendingForm& form) {
    if (!form.active) return;
    append_hidden(out, "RYXFUNC", form.function);
    append_hidden(out, "RYXARGNUM", std::to_string(form.args.size()));
    for (size_t n = 0; n < form.args.size(); ++n) {
        const FormArgument& a = form.args[n];
        if (a.has_value) append_hidden(out, "RYXARG" + std::to_string(n), a.value);
        else append_hidden(out, "RYXREF" + std::to_string(n), a.name);
    }
    form = PendingForm{};
}

void write_call(Call& c, HtmlState& st, std::string_view call, std::string& out) {
    CallText parts;
    if (!split_call(call, &parts)) return;
    std::string target;
    if (!call_target(c, parts.target, &target)) return;
    std::vector<FormArgument> args;
    for (std::string_view expression : split_arguments(parts.args)) {
        FormArgument a;
        a.value = argument_value(c, expression);
        if (is_bare_name(expression)) a.name = std::string(expression);
        args.push_back(std::move(a));
    }
    if (st.tag == TagState::FormTag) {
        out += target;
        st.form.active = true;
        st.form.function = std::string(parts.function);
        st.form.args = std::move(args);
    } else {
        append_link(out, target, parts.function, args);
    }
}

// ---------------------------------------------------------------------------
// Tags

// The value of the name attribute of the tag whose attributes start at
// from, up to its closing ">" (or the end of the text).
bool field_name(std::string_view text, size_t from, std::string_view* out) {
    char quote = 0;
    for (size_t i = from; i < text.size(); ++i) {
        char ch = text[i];
        if (quote) {
            if (ch == quote) quote = 0;
            continue;
        }
        if (ch == '"' || ch == '\'') {
            quote = ch;
            continue;
        }
        if (ch == '>') return false;
        if (!is_blank(text[i - 1]) || text.size() - i < 4 || strncasecmp(text.data() + i, "name", 4) != 0) continue;
        size_t p = i + 4;
        while (p < text.size() && is_blank(text[p])) ++p;
        if (p >= text.size() || text[p] != '=') continue;
        ++p;
        while (p < text.size() && is_blank(text[p])) ++p;
        if (p < text.size() && (text[p] == '"' || text[p] == '\'')) {
            char q = text[p++];
            size_t end = text.find(q, p);
            if (end == std::string_view::npos) end = text.size();
            *out = text.substr(p, end - p);
        } else {
            size_t end = p;
            while (end < text.size() && !is_blank(text[end]) && text[end] != '>') ++end;
            *out = text.substr(p, end - p);
        }
        return true;
    }
    return false;
}

// Acts on the tag opened by the "<" at position at (outside any tag).
void open_tag(HtmlState& st, std::string_view text, size_t at, std::string& out) {
    size_t k = at + 1;
    while (k < text.size() && is_blank(text[k])) ++k;
    bool closing = k < text.size() && text[k] == '/';
    if (closing) {
        ++k;
        while (k < text.size() && is_blank(text[k])) ++k;
    }
    size_t start = k;
    while (k < text.size() && is_name_char(text[k])) ++k;
    std::string_view name = text.substr(start, k - start);
    if (same_name(name, "form")) {
        if (closing) {
            append_hidden_inputs(out, st.form);
        } else {
            st.tag = TagState::FormTag;
            st.in_quote = false;
        }
        return;
    }
    if (closing) return;
    if (same_name(name, "input") || same_name(name, "select") || same_name(name, "textarea")) {
        st.tag = TagState::FieldTag;
        st.in_quote = false;
        std::string_view field;
        if (!st.form.active || !field_name(text, k, &field)) return;
        for (FormArgument& a : st.form.args)
            if (!a.name.empty() && same_name(a.name, field)) a.has_value = false;
    }
}

// Copies text to out, acting on tags and calls.
void convert(Call& c, HtmlState& st, std::string_view text, std::string& out) {
    size_t run = 0;  // start of the text not yet copied
    size_t i = 0;
    while (i < text.size()) {
        char ch = text[i];
        if (ch == '!' && i + 1 < text.size() && text[i + 1] == '{') {
            size_t end = call_end(text, i + 2);
            if (end != std::string_view::npos) {
                out.append(text.data() + run, i - run);
                write_call(c, st, text.substr(i + 2, end - i - 2), out);
                i = run = end + 1;
                continue;
            }
        } else if (st.tag != TagState::Outside) {
            if (ch == '"') st.in_quote = !st.in_quote;
            else if (ch == '>' && !st.in_quote) st.tag = TagState::Outside;
        } else if (ch == '<') {
            out.append(text.data() + run, i - run);
            run = i;
            open_tag(st, text, i, out);
        }
        ++i;
    }
    out.append(text.data() + run, text.size() - run);
}

// ---------------------------------------------------------------------------
// Cookies

// Decodes "%" and two hexadecimal digits; "+" stays.
std::string cookie_decode(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        int byte = (s[i] == '%' && i + 2 < s.size()) ? cgi::escaped_byte(s.data() + i + 1) : -1;
        if (byte >= 0) {
            out.push_back(static_cast<char>(byte));
            i += 2;
        } else {
            out.push_back(s[i]);
        }
    }
    return out;
}

// The request's cookie header, looked up like getenv: the interpreter's
// environment table first, then the process environment.
const char* request_cookies(Call& c) {
    const char* text = c.lib->env_get ? c.lib->env_get(c.lib, "HTTP_COOKIE") : nullptr;
    return text ? text : std::getenv("HTTP_COOKIE");
}

std::string cookie_date(long long when) {
    time_t t = static_cast<time_t>(when);
    struct tm gmt;
    char buf[64];
    if (!gmtime_r(&t, &gmt) || std::strftime(buf, sizeof buf, "%a, %d-%b-%Y %H:%M:%S GMT", &gmt) == 0) return {};
    return buf;
}

// Header lines must not be split or extended by an attribute's text.
bool safe_attribute(const char* text) {
    for (const char* p = text; *p; ++p)
        if (static_cast<unsigned char>(*p) < 0x20 || *p == 0x7F || *p == ';') return false;
    return true;
}

}  // namespace

// An empty text writes nothing, not even the header: a template's text
// runs include an empty one before a leading code section, and that section
// must still be able to set cookies and HTTP_HEADER. The header it would
// have sent is written before the next output, or at the end of the request
// when nothing else is written.
void fn_html(Call& c) {
    HtmlState* st = html_state(c);
    const char* text = nullptr;
    if (arg_text(c, 0, &text) || !st) {
        if (st) st->tag = TagState::Outside, st->in_quote = false;
        return result_text(c, "", kStInvalidArgument);
    }
    if (!*text) {
        st->tag = TagState::Outside;
        st->in_quote = false;
        if (slot_int(c.state, kSlotContentTypeInit) != 0) st->header_wanted = true;
        return result_text(c, text);
    }
    std::string out;
    append_header(c.state, out);
    convert(c, *st, text, out);
    out.push_back('\n');
    if (!write_all(standard_output(c.lib), out.data(), out.size())) return result_text(c, "", kStWriteError);
    result_text(c, text);
}

void fn_setcookie(Call& c) {
    const char* name;
    const char* value;
    if (arg_text(c, 0, &name) || arg_text(c, 1, &value)) return result_int(c, 0, kStInvalidArgument);
    double expires = 0;
    const char* domain = "";
    const char* path = "";
    int secure = 0;
    if (has_arg(c, 2)) arg_double(c, 2, &expires);
    if (has_arg(c, 3)) arg_text(c, 3, &domain);
    if (has_arg(c, 4)) arg_text(c, 4, &path);
    if (has_arg(c, 5)) arg_int(c, 5, &secure);
    if (!safe_attribute(domain) || !safe_attribute(path)) return result_int(c, 0, kStInvalidArgument);

    std::string line = "Set-Cookie: ";
    cgi::append_escaped(line, name, true, false);
    line.push_back('=');
    cgi::append_escaped(line, value, true, false);
    if (expires >= 1 && expires < 253402300800.0) {  // up to the year 9999
        line += "; expires=";
        line += cookie_date(static_cast<long long>(expires));
    }
    if (*domain) line += "; domain=", line += domain;
    if (*path) line += "; path=", line += path;
    if (secure) line += "; secure";
    line += " \n";
    const char* queued = slot_text(c.state, kSlotCookie);
    slot_set_text(c.state, kSlotCookie, (std::string(queued ? queued : "") + line).c_str());
    result_int(c, 1);
}

void fn_getcookie(Call& c) {
    const char* name;
    if (arg_text(c, 0, &name)) return result_text(c, "", kStInvalidArgument);
    const char* header = request_cookies(c);
    std::string_view rest = header ? header : "";
    while (!rest.empty()) {
        size_t cut = rest.find_first_of("; \t");
        std::string_view piece = rest.substr(0, cut);
        rest = cut == std::string_view::npos ? std::string_view{} : rest.substr(cut + 1);
        size_t eq = piece.find('=');
        if (eq == std::string_view::npos) continue;
        if (cookie_decode(piece.substr(0, eq)) != name) continue;
        return result_text(c, std::string_view(cookie_decode(piece.substr(eq + 1))));
    }
    result_text(c, "", kStCookieNotFound);
}

void html_setup(LibState* lib) {
    if (!state_find(lib, kHtmlState)) state_add(lib, kHtmlState, new HtmlState);
}

void html_request_end(LibContext* context) {
    LibState* lib = lib_state(context);
    auto* st = static_cast<HtmlState*>(state_find(lib, kHtmlState));
    if (!st || !st->header_wanted) return;
    std::string out;
    append_header(lib, out);
    write_all(standard_output(context), out.data(), out.size());
}

void html_teardown(LibState* lib) {
    delete static_cast<HtmlState*>(state_find(lib, kHtmlState));
    state_remove(lib, kHtmlState);
}

}  // namespace ox::stock
