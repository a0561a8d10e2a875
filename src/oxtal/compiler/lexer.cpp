// lexer.cpp - the scanner's driver and the code, literal, comment, raw
// argument and interpolation modes. Template text lives in lexer_template.cpp.
//
// The scanner is hand-written: each mode handler looks at the next few
// characters, picks the longest pattern that matches (the first listed on a
// tie) and consumes it. Handlers return kNoToken for input that produces no
// token (blanks, comments, mode changes); next() loops until a token appears.
#include "compiler/lexer.h"

#include <cstdlib>
#include <cstring>

#include "compiler/lexer_keywords.h"
#include "launcher/log.h"
#include "objmem/alloc.h"

namespace ox {
namespace {

inline bool is_digit(int c) { return c >= '0' && c <= '9'; }
inline bool is_octal(int c) { return c >= '0' && c <= '7'; }
inline bool is_hex(int c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
inline bool is_letter(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
inline bool is_word(int c) { return is_letter(c) || is_digit(c) || c == '_'; }
inline bool is_blank(int c) { return c == ' ' || c == '\t'; }
inline bool is_high(int c) { return c >= 128; }
// Valid only for a character that already passed is_hex; OR-ing 0x20 lowercases A to F, so both
// 'B' and 'b' give 11.
inline int hex_value(int c) { return is_digit(c) ? c - '0' : (c | 0x20) - 'a' + 10; }

// Case-folds only the input side, so lower_word must already be lowercase; lengths must match, so
// "ON" equals "on" but "one" does not.
inline bool same_caseless(std::string_view a, const char* lower_word) {
    size_t n = std::strlen(lower_word);
    if (a.size() != n) return false;
    for (size_t i = 0; i < n; ++i) {
        char c = a[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
        if (c != lower_word[i]) return false;
    }
    return true;
}

}  // namespace

void LexerHost::log_notice(int level, const char* message) {
    if (trace_level() >= level) log_write("FileManager", "%s", message);
}

// The mode stack gets room up front and still grows if modes nest deeper than that.
Lexer::Lexer() { stack_.reserve(25); }
Lexer::~Lexer() = default;

// Resets all per-compilation state and borrows host and prims for the compile; it must be called
// before the first next of each compilation.
void Lexer::begin(LexInput input, std::string_view text, LexerHost* host, PrimitiveResolver* prims) {
    host_ = host;
    prims_ = prims;
    input_ = input;
    src_ = text.data();
    pos_ = 0;
    end_ = text.size();
    inject_.clear();
    inject_pos_ = 0;
    last_ = '\n';
    line_ = 0;
    diag_line_ = 0;
    started_ = false;
    // An expression string is one line: it needs no closing line feed.
    final_newline_ = input == LexInput::Expression;
    arg_start_ = false;
    brace_depth_ = 0;
    pending_token_ = 0;
    flush_step_ = 0;
    stack_.clear();
    text_.clear();
    mode_ = LexMode::Code;
    if (input == LexInput::Template) {
        // A template starts inside text: Code and then TplCode sit beneath the current
        // TplTextStart, so leaving the text run returns to tag code.
        push_mode(LexMode::TplCode);
        push_mode(LexMode::TplTextStart);
    }
    // The template output primitive is looked up once per process; later compilations reuse the
    // cached result.
    if (!output_known_) lookup_template_output();
}

void Lexer::push_mode(LexMode mode) {
    stack_.push_back(mode_);
    mode_ = mode;
}

// Popping an empty stack falls back to Code instead of failing.
void Lexer::pop_mode() {
    if (stack_.empty()) {
        mode_ = LexMode::Code;
        return;
    }
    mode_ = stack_.back();
    stack_.pop_back();
}

// Injected characters are consumed before the source. last_ records the last consumed byte, which
// is how '#' tells that it sits in the first column. The source position is clamped at end_, and
// the injection buffer is cleared once it has been fully read.
void Lexer::advance(size_t n) {
    while (n > 0 && inject_pos_ < inject_.size()) {
        last_ = static_cast<unsigned char>(inject_[inject_pos_++]);
        --n;
    }
    if (inject_pos_ >= inject_.size() && !inject_.empty()) {
        inject_.clear();
        inject_pos_ = 0;
    }
    if (n > 0) {
        pos_ += n;
        if (pos_ > end_) pos_ = end_;
        last_ = static_cast<unsigned char>(src_[pos_ - 1]);
    }
}

// The new characters go ahead of any unread injected ones, so they are the very next characters
// read.
void Lexer::inject(const char* chars) {
    inject_.erase(0, inject_pos_);
    inject_pos_ = 0;
    inject_.insert(0, chars);
}

// Hands the collected text to the token as a new xmalloc'd, NUL-terminated copy that the receiver
// owns, then clears the buffer. The length is stored separately because the text may contain NUL
// bytes.
int Lexer::take_text(TokenValue* v, int token) {
    size_t n = text_.size();
    char* copy = static_cast<char*>(xmalloc(n + 1));
    if (n) std::memcpy(copy, text_.data(), n);
    copy[n] = 0;
    v->string.text = copy;
    v->string.length = n;
    text_.clear();
    return token;
}

int Lexer::newline_token(TokenValue* v) const {
    // The token carries the zero-based line counter, which handlers update with count_line before
    // calling this.
    v->line = line_;
    return TK_NEWLINE;
}

// v is cleared on every call. The first call after begin returns the start token that tells the
// parser whether it is reading an expression or a program.
int Lexer::next(TokenValue* v) {
    *v = TokenValue{};
    if (!started_) {
        started_ = true;
        return input_ == LexInput::Expression ? TK_START_EVAL : TK_START_PROGRAM;
    }
    for (;;) {
        int token;
        // Flush mode is tested before the end-of-input check, because it only runs after the input
        // is exhausted.
        if (mode_ == LexMode::TplFlush) {
            token = scan_tpl_flush(v);
        } else if (at_end()) {
            token = end_of_input(v);
        } else {
            token = step(v);
        }
        if (token != kNoToken) return token;
    }
}

int Lexer::step(TokenValue* v) {
    switch (mode_) {
        case LexMode::Code:
        case LexMode::TplCode:
        case LexMode::TplQuotedCode: return scan_code(v);
        case LexMode::SingleQuoted: return scan_quoted(v, '\'');
        case LexMode::DoubleQuoted: return scan_quoted(v, '"');
        case LexMode::LineComment:
        case LexMode::HashComment:
        case LexMode::BlockComment: return scan_comment(v);
        case LexMode::ArgToSemicolon: return scan_raw_arg(v, true);
        case LexMode::ArgToEol: return scan_raw_arg(v, false);
        case LexMode::Interp: return scan_interp(v);
        case LexMode::TplTextStart: return start_text_run(v);
        case LexMode::TplText: return scan_tpl_text(v);
        case LexMode::TplTagBreak:
            // Ends the output statement before the tag's keyword, without
            // consuming input.
            mode_ = LexMode::TplTagToken;
            return newline_token(v);
        case LexMode::TplTagToken: return tag_token(v);
        case LexMode::TplFlush: return scan_tpl_flush(v);
    }
    return TK_EOF;
}

int Lexer::end_of_input(TokenValue*) {
    // Template text ends in the flush, which writes the last run exactly as
    // the file has it: no line feed is added to the output.
    if (mode_ == LexMode::TplText || mode_ == LexMode::TplTextStart) {
        mode_ = LexMode::TplFlush;
        flush_step_ = 0;
        final_newline_ = true;
        return kNoToken;
    }
    // A file's last line always ends with TK_NEWLINE.
    if (!final_newline_) {
        // The missing final line feed is injected only once, so the last statement still ends in
        // TK_NEWLINE before TK_END; it also lets a trailing line comment close.
        final_newline_ = true;
        inject("\n");
        return kNoToken;
    }
    switch (mode_) {
        case LexMode::Code:
        case LexMode::TplCode:
        case LexMode::TplQuotedCode: return TK_END;
        // An open literal at end of input is reported, its partial text is dropped, and the loop
        // retries in the enclosing code mode, which then returns TK_END.
        case LexMode::SingleQuoted:
        case LexMode::DoubleQuoted:
            if (host_) host_->diagnostic(line_ + 1, "unterminated literal string\n");
            text_.clear();
            pop_mode();  // back to the code the literal was opened in
            return kNoToken;
        // Comment, raw-argument and interpolation modes still open at end of input return TK_EOF.
        default: return TK_EOF;
    }
}

// --- code -----------------------------------------------------------------

int Lexer::scan_code(TokenValue* v) {
    // peek returns -1 past the end of input; the case labels below test for it.
    int c = peek();
    switch (c) {
        case '\n':
            advance();
            count_line();
            return newline_token(v);
        case '\\': {
            // Backslash, optional blanks, line end: the statement continues.
            size_t k = 1;
            while (is_blank(peek(k))) ++k;
            if (peek(k) == '\r' && peek(k + 1) == '\n') {
                k += 2;
            } else if (peek(k) == '\n') {
                k += 1;
            } else {
                advance();  // a lone backslash is skipped
                return kNoToken;
            }
            advance(k);
            count_line();
            return kNoToken;
        }
        case '#':
            // A comment only in the first column; elsewhere "#" is skipped.
            if (last_ == '\n') {
                advance();
                push_mode(LexMode::HashComment);
                return kNoToken;
            }
            advance();
            return kNoToken;
        case '\'':
            advance();
            text_.clear();
            push_mode(LexMode::SingleQuoted);
            return kNoToken;
        case '"':
            advance();
            if (mode_ == LexMode::TplCode) {
                // Inside a tag double quotes only protect ">" from ending it.
                push_mode(LexMode::TplQuotedCode);
            } else if (mode_ == LexMode::TplQuotedCode) {
                pop_mode();
            } else {
                text_.clear();
                push_mode(LexMode::DoubleQuoted);
            }
            return kNoToken;
        case '_':
            // "_" never starts an identifier: alone it names the main code.
            advance();
            v->name = host_ ? host_->intern_name("main") : 0;
            return TK_NAME;
        default: break;
    }
    if (is_letter(c)) return scan_identifier(v);
    // ".5" starts a number, while a "." not followed by a digit falls through to the operators.
    if (is_digit(c) || (c == '.' && is_digit(peek(1)))) return scan_number(v);
    return scan_operator(v, c);
}

int Lexer::scan_operator(TokenValue* v, int c) {
    (void)v;
    int d = peek(1);
    auto two = [this](int token) {
        advance(2);
        return token;
    };
    auto one = [this](int token) {
        advance(1);
        return token;
    };
    switch (c) {
        case '<': return d == '=' ? two(TK_LE) : one(TK_LT);
        case '>':
            if (d == '=') return two(TK_GE);
            // In template code a lone ">" closes the tag: TplCode is saved beneath the text mode,
            // and a TK_NEWLINE ends the statement the tag held. ">=" is still an operator there.
            if (mode_ == LexMode::TplCode) {
                // End of a tag or code section: template text follows.
                advance();
                push_mode(LexMode::TplCode);
                text_.clear();
                mode_ = LexMode::TplTextStart;
                return newline_token(v);
            }
            return one(TK_GT);
        case '=':
            if (d == '=') return two(TK_EQ);
            if (d == '>') return two(TK_ARROW);
            return one('=');
        case '!':
            if (d == '=') return two(TK_NE);
            // A "!" without "=" has no token of its own and is skipped.
            advance();
            return kNoToken;
        case '+':
            if (d == '+') return two(TK_INC);
            if (d == '=') return two(TK_ADD_ASSIGN);
            return one('+');
        case '-':
            if (d == '-') return two(TK_DEC);
            if (d == '=') return two(TK_SUB_ASSIGN);
            return one('-');
        case '*': return d == '=' ? two(TK_MUL_ASSIGN) : one('*');
        case '/':
            if (d == '/') {
                advance(2);
                push_mode(LexMode::LineComment);
                return kNoToken;
            }
            if (d == '*') {
                advance(2);
                push_mode(LexMode::BlockComment);
                return kNoToken;
            }
            if (d == '=') return two(TK_DIV_ASSIGN);
            return one('/');
        // A single "&" is always concatenation; there is no two-character "&&" form.
        case '&': return one(TK_CONCAT);
        case '$':
            if (d == '{') return two(TK_INTERP_OPEN);
            // A "$" that does not open "${" is skipped.
            advance();
            return kNoToken;
        case '(':
        case ')':
        case ',':
        case '.':
        case ':':
        case ';':
        case '[':
        case ']':
        case '{':
        case '}':
        case '%':
        case '@': return one(c);
        default:
            // Blanks, carriage returns and every other character are skipped.
            advance();
            return kNoToken;
    }
}

// Hex (shift 4) and octal (shift 3) digits from `start`: within 32 bits the
// bit pattern as an integer (0xFFFFFFFF is -1), beyond it the exact value as
// a real rather than a silently cut one.
int Lexer::scan_radix(TokenValue* v, size_t start, unsigned shift) {
    // value keeps the low bit pattern and stops growing once another shift would overflow 64 bits;
    // big accumulates the exact value as a double. Example: 0xFFFFFFFF gives big 4294967295, which
    // is not above the limit, so the token is the integer -1, while 0x100000000 becomes the real
    // 4294967296.
    const unsigned radix = 1u << shift;
    uint64_t value = 0;
    double big = 0;
    size_t k = start;
    for (;; ++k) {
        int c = peek(k);
        bool digit = shift == 4 ? is_hex(c) : is_octal(c);
        if (!digit) break;
        unsigned d = static_cast<unsigned>(hex_value(c));
        if (value <= (UINT64_MAX >> shift)) value = (value << shift) | d;
        big = big * radix + d;
    }
    advance(k);
    if (big > 4294967295.0) {
        v->real = big;
        return TK_REAL;
    }
    v->integer = static_cast<int32_t>(static_cast<uint32_t>(value));
    return TK_INTEGER;
}

// Numbers: hex "0x1F", octal "017" (and "0"), decimal "123", reals ".5",
// "1.5", "1.5e+3". "1." is 1 then "."; "1e5" is 1 then the name "e5".
// A literal whose value needs more than 32 bits comes back as a real, so the
// value written is the value used.
int Lexer::scan_number(TokenValue* v) {
    int c = peek();
    // "0x" with no hex digit after it is not hex: the "0" scans as octal zero and "x..." is then
    // lexed as a name.
    if (c == '0' && (peek(1) == 'x' || peek(1) == 'X') && is_hex(peek(2))) {
        return scan_radix(v, 2, 4);
    }

    size_t k = 0;
    while (is_digit(peek(k))) ++k;
    // A fraction needs a digit after the dot, and an exponent is only read after a fraction; an
    // exponent marker with no digits is left for the next token.
    if (peek(k) == '.' && is_digit(peek(k + 1))) {
        k += 1;
        while (is_digit(peek(k))) ++k;
        if (peek(k) == 'e' || peek(k) == 'E') {
            size_t j = k + 1;
            if (peek(j) == '+' || peek(j) == '-') ++j;
            if (is_digit(peek(j))) {
                while (is_digit(peek(j))) ++j;
                k = j;
            }
        }
        // Numbers come from the text itself (injected input holds no digits).
        std::string digits(src_ + pos_, k);
        advance(k);
        v->real = std::strtod(digits.c_str(), nullptr);
        return TK_REAL;
    }

    // A leading zero makes the literal octal from the next digit: "017" is 15, while "09" reads as
    // 0 followed by the number 9, because 9 is not an octal digit.
    if (c == '0') return scan_radix(v, 1, 3);

    int64_t value = 0;
    size_t i = 0;
    while (i < k && value <= 2147483647) value = value * 10 + (peek(i++) - '0');
    if (i < k || value > 2147483647) {
        std::string digits(src_ + pos_, k);
        advance(k);
        v->real = std::strtod(digits.c_str(), nullptr);
        return TK_REAL;
    }
    advance(k);
    v->integer = static_cast<int32_t>(value);
    return TK_INTEGER;
}

int Lexer::scan_identifier(TokenValue* v) {
    size_t k = 1;
    while (is_word(peek(k))) ++k;
    std::string_view word(src_ + pos_, k);

    // "on" blanks "error" is the same keyword as "onerror"; being longer than
    // the name "on" it wins.
    if (k == 2 && same_caseless(word, "on")) {
        size_t j = 2;
        while (is_blank(peek(j))) ++j;
        // At least one blank must separate the words, and the bound check keeps the five-byte
        // compare inside the source. So "On  Error" becomes TK_ONERROR, while "on" with no blank
        // after it stays an ordinary word.
        if (j > 2 && j + 5 <= end_ - pos_ && same_caseless(std::string_view(src_ + pos_ + j, 5), "error")) {
            advance(j + 5);
            return TK_ONERROR;
        }
    }
    advance(k);

    if (const Keyword* kw = find_keyword(word)) {
        // Some keywords stand for values: an integer keyword fills v->integer, and a string
        // keyword yields a one-character string built from its value.
        if (kw->token == TK_INTEGER) {
            v->integer = kw->value;
        } else if (kw->token == TK_STRING) {
            text_.assign(1, static_cast<char>(kw->value));
            return take_text(v, TK_STRING);
        }
        return kw->token;
    }
    return classify_identifier(v, word);
}

// An identifier names a primitive when one of the book's libraries has it;
// its kind decides the token and whether raw argument text follows.
int Lexer::classify_identifier(TokenValue* v, std::string_view word) {
    PrimitiveInfo info;
    if (prims_) info = prims_->find(word);
    // Any missing part of the lookup (no kinds, or a negative function or library index) makes the
    // word an ordinary name.
    if (info.kinds == 0 || info.function < 0 || info.library < 0) {
        v->name = host_ ? host_->intern_name(word) : 0;
        return TK_NAME;
    }

    int token = TK_NAME;
    LexMode raw = LexMode::Code;  // Code: no raw argument
    // The template output primitive is recognised by its function and library indices rather than
    // by its kinds, and it always takes the rest of the line as raw text.
    bool is_output = output_known_ && info.function == output_.function && info.library == output_.library;
    if (is_output) {
        token = TK_PRIM_HTML;
        raw = LexMode::ArgToEol;
    } else {
        // Kinds 1, 2 and 3 give plain calls; 4 and 5 also take raw text up to ";", 8 and 9 up to
        // the line end; 16, 32 and 48 are system variables, and 144, 160 and 176 system variable
        // arrays. Any other value leaves the word as a plain name.
        switch (info.kinds) {
            case 1: token = TK_PRIM_FUNC; break;
            case 2: token = TK_PRIM_PROC; break;
            case 3: token = TK_PRIM_BOTH; break;
            case 4: token = TK_PRIM_PROC; raw = LexMode::ArgToSemicolon; break;
            case 5: token = TK_PRIM_BOTH; raw = LexMode::ArgToSemicolon; break;
            case 8: token = TK_PRIM_PROC; raw = LexMode::ArgToEol; break;
            case 9: token = TK_PRIM_BOTH; raw = LexMode::ArgToEol; break;
            case 16:
            case 32:
            case 48: token = TK_SYSVAR; break;
            case 144:
            case 160:
            case 176: token = TK_SYSVAR_ARRAY; break;
            default: break;
        }
    }
    if (token == TK_NAME) {
        v->name = host_ ? host_->intern_name(word) : 0;
        return TK_NAME;
    }
    // A primitive that takes raw text switches to a raw argument mode; arg_start_ marks that no
    // argument character has been read yet, which lets a "(" turn it back into a normal call.
    if (raw != LexMode::Code) {
        text_.clear();
        push_mode(raw);
        arg_start_ = true;
    }
    v->prim.function = static_cast<uint16_t>(info.function);
    // A negative companion index is stored as kNoRow.
    v->prim.companion = info.companion >= 0 ? static_cast<uint16_t>(info.companion) : kNoRow;
    v->prim.library = static_cast<uint16_t>(info.library);
    v->prim.token = static_cast<uint16_t>(token);
    return token;
}

// --- literals ---------------------------------------------------------------

int Lexer::scan_quoted(TokenValue* v, char quote) {
    int c = peek();
    if (c == '\\') {
        int d = peek(1);
        switch (d) {
            case 'n': text_ += '\n'; advance(2); return kNoToken;
            case 'r': text_ += '\r'; advance(2); return kNoToken;
            case 't': text_ += '\t'; advance(2); return kNoToken;
            case 'f': text_ += '\f'; advance(2); return kNoToken;
            case 'x':
                // Without two hex digits after it, "\x" yields a plain 'x'.
                if (is_hex(peek(2)) && is_hex(peek(3))) {
                    text_ += static_cast<char>(hex_value(peek(2)) * 16 + hex_value(peek(3)));
                    advance(4);
                } else {
                    text_ += 'x';
                    advance(2);
                }
                return kNoToken;
            case '\n':
                text_ += '\n';
                count_line();
                advance(2);
                return kNoToken;
            case '$':
                if (peek(2) == '{') {
                    // An escaped "${" is kept as plain text, so it does not open an interpolation.
                    text_ += "${";
                    advance(3);
                } else {
                    text_ += '$';
                    advance(2);
                }
                return kNoToken;
            // A backslash at the very end of input is kept as itself.
            case -1:
                text_ += '\\';
                advance(1);
                return kNoToken;
            default:
                // Three octal digits give one byte, masked to 8 bits, so "\101" is 'A'; any other
                // escaped character stands for itself, so "\q" is q and "\\" is one backslash.
                if (is_octal(d) && is_octal(peek(2)) && is_octal(peek(3))) {
                    text_ += static_cast<char>(((d - '0') * 64 + (peek(2) - '0') * 8 + (peek(3) - '0')) & 0xFF);
                    advance(4);
                } else {
                    text_ += static_cast<char>(d);
                    advance(2);
                }
                return kNoToken;
        }
    }
    if (is_high(c) && peek(1) == '\\' && is_high(peek(2))) {
        // The second byte of a double-byte character may be a backslash.
        text_ += static_cast<char>(c);
        text_ += '\\';
        text_ += static_cast<char>(peek(2));
        advance(3);
        return kNoToken;
    }
    // An unescaped "${" ends the text so far as a TK_STRING and enters interpolation; the literal
    // mode stays beneath Interp, so the string resumes after the closing "}".
    if (c == '$' && peek(1) == '{') {
        advance(2);
        int token = take_text(v, TK_STRING);
        enter_interp();
        return token;
    }
    if (c == quote) {
        advance();
        pop_mode();
        return take_text(v, TK_STRING);
    }
    // The line feed is counted before it is consumed as part of the text run below.
    if (c == '\n') count_line();
    // Plain text: take the whole run up to the next character with a meaning.
    size_t k = 1;
    // Runs are only batched from the source; while injected characters remain they are taken one
    // at a time. The run stops before any character this handler treats specially, including high
    // bytes, so the double-byte check above still sees them.
    while (inject_pos_ >= inject_.size() && pos_ + k < end_) {
        int e = static_cast<unsigned char>(src_[pos_ + k]);
        if (e == '\\' || e == '$' || e == quote || e == '\n' || is_high(e)) break;
        ++k;
    }
    text_.append(inject_pos_ < inject_.size() ? std::string(1, static_cast<char>(c)) : std::string(src_ + pos_, k));
    advance(inject_pos_ < inject_.size() ? 1 : k);
    return kNoToken;
}

void Lexer::enter_interp() {
    // Only a "}" at depth 0 closes the interpolation; nested braces inside the expression raise
    // and lower this depth.
    brace_depth_ = 0;
    text_.clear();
    push_mode(LexMode::Interp);
}

// --- comments -----------------------------------------------------------------

int Lexer::scan_comment(TokenValue* v) {
    if (mode_ == LexMode::BlockComment) {
        int c = peek();
        if (c == '*' && peek(1) == '/') {
            advance(2);
            pop_mode();
        } else {
            if (c == '\n') count_line();
            advance();
        }
        return kNoToken;
    }
    // Line and "#" comments: skip to the line feed, which ends the statement.
    if (inject_pos_ >= inject_.size()) {
        // Skips straight to the next line feed with memchr; the line feed itself is handled below,
        // where it pops the comment mode and yields TK_NEWLINE, so a comment ends its statement.
        const void* nl = std::memchr(src_ + pos_, '\n', end_ - pos_);
        size_t skip = nl ? static_cast<size_t>(static_cast<const char*>(nl) - (src_ + pos_)) : end_ - pos_;
        if (skip > 0) {
            advance(skip);
            return kNoToken;
        }
    }
    // Injected characters, or a comment at end of input, are consumed one at a time.
    if (peek() != '\n') {
        advance();
        return kNoToken;
    }
    advance();
    pop_mode();
    count_line();
    return newline_token(v);
}

// --- raw primitive arguments -----------------------------------------------

int Lexer::scan_raw_arg(TokenValue* v, bool to_semicolon) {
    int c = peek();
    // Leading blanks are dropped only until the first argument character has been read.
    bool nothing_yet = arg_start_ && text_.empty();
    if (nothing_yet) {
        if (is_blank(c)) {
            advance();
            return kNoToken;
        }
        if (c == '(') {
            // "prim(a, b)": an ordinary call after all; "(" is lexed as code.
            pop_mode();
            return kNoToken;
        }
    }
    if (c == '\\') {
        if (peek(1) == '(') {
            // At the start of the argument, "\(" stands for a literal "(", so the raw text can
            // begin with one without becoming a call; later in the argument the backslash is kept.
            if (nothing_yet) {
                text_ += '(';
            } else {
                text_ += "\\(";
            }
            advance(2);
            return kNoToken;
        }
        if (peek(1) == '$' && peek(2) == '{') {
            text_ += "${";
            advance(3);
            return kNoToken;
        }
    }
    // An interpolation splits the raw argument: the text before it becomes a TK_STRING, the
    // expression follows as TK_EXPR_STRING, and the raw mode beneath Interp then resumes.
    if (c == '$' && peek(1) == '{') {
        advance(2);
        arg_start_ = false;
        int token = take_text(v, TK_STRING);
        enter_interp();
        return token;
    }
    if (c == '\n') {
        // In semicolon mode a line feed becomes a blank, and the argument continues on the next
        // line.
        if (to_semicolon) {
            count_line();
            text_ += ' ';
            advance();
            return kNoToken;
        }
        // Leave the line feed: it ends the statement as TK_NEWLINE.
        pop_mode();
        return take_text(v, TK_STRING);
    }
    if (c == ';' && to_semicolon) {
        advance();
        pop_mode();
        return take_text(v, TK_STRING);
    }
    text_ += static_cast<char>(c);
    arg_start_ = false;
    advance();
    return kNoToken;
}

// --- ${ ... } ---------------------------------------------------------------

int Lexer::scan_interp(TokenValue* v) {
    int c = peek();
    switch (c) {
        case '{':
            ++brace_depth_;
            text_ += '{';
            advance();
            return kNoToken;
        case '}':
            advance();
            if (brace_depth_ == 0) {
                pop_mode();
                return take_text(v, TK_EXPR_STRING);
            }
            --brace_depth_;
            text_ += '}';
            return kNoToken;
        case '\\':
            // A backslash keeps only the character after it, so "\}" adds "}" without closing the
            // expression; before a line feed or at end of input the backslash itself is kept.
            if (peek(1) >= 0 && peek(1) != '\n') {
                text_ += static_cast<char>(peek(1));
                advance(2);
            } else {
                text_ += '\\';
                advance();
            }
            return kNoToken;
        case '\n':
            count_line();
            advance();
            return kNoToken;
        case '\'':
        case '"': {
            // A quote that matches the literal just beneath Interp means the literal closed before
            // the "}".
            LexMode around = stack_.empty() ? LexMode::Code : stack_.back();
            bool closes = (c == '\'' && around == LexMode::SingleQuoted) ||
                          (c == '"' && around == LexMode::DoubleQuoted);
            advance();
            // Quotes that do not close the enclosing literal are part of the expression text.
            if (!closes) {
                text_ += static_cast<char>(c);
                return kNoToken;
            }
            // The literal ended inside "${": drop the expression and continue
            // with the code the literal was opened in.
            if (host_) host_->diagnostic(line_ + 1, "unterminated expression string\n");
            text_.clear();
            pop_mode();
            // The second pop leaves the literal as well, returning to the code it was opened in.
            pop_mode();
            return kNoToken;
        }
        default:
            // As in literals, a backslash between two high bytes is kept as part of a double-byte
            // character rather than taken as an escape.
            if (is_high(c) && peek(1) == '\\' && is_high(peek(2))) {
                text_ += static_cast<char>(c);
                text_ += '\\';
                text_ += static_cast<char>(peek(2));
                advance(3);
                return kNoToken;
            }
            text_ += static_cast<char>(c);
            advance();
            return kNoToken;
    }
}

}  // namespace ox
