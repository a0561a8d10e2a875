// lexer_template.cpp - template text: runs of text become calls of the
// output primitive, r/v tags become keyword tokens, <ryx ...> holds code.
//
// The mode stack alternates between TPL_CODE and the text modes: a text run
// is entered from TPL_CODE by pushing it and left by popping back, so the
// parser sees an ordinary program:
//     Hello ${name}\n<rif n gt 0>many</rif>
// is  html "Hello " ${name} "\n" / if n gt 0 / html "many" / endif / ...
#include <cstring>

#include "compiler/lexer.h"

namespace ox {
namespace {

inline bool is_blank(int c) { return c == ' ' || c == '\t'; }
inline int lower(int c) { return (c >= 'A' && c <= 'Z') ? c + 32 : c; }

struct TagWord {
    const char* word;  // after the r/v prefix, lower case
    int token;         // 0: opens a code section
};

constexpr TagWord kOpenTags[] = {
    {"if", TK_IF},           {"else", TK_ELSE},         {"loop", TK_LOOP},
    {"foreach", TK_FOREACH}, {"continue", TK_CONTINUE}, {"break", TK_BREAK},
};
constexpr TagWord kCloseTags[] = {
    {"if", TK_ENDIF},
    {"loop", TK_ENDLOOP},
    {"foreach", TK_ENDFOR},
};

}  // namespace

void Lexer::lookup_template_output() {
    if (!prims_) return;
    PrimitiveInfo info = prims_->find("html");
    if (info.kinds == 0 || info.function < 0) {
        if (host_) host_->log_notice(2, "Compiler HTML primitive not found, use alternative(less functionarity).");
        info = prims_->find_in(0, "vprint");
    }
    if (info.kinds == 0 || info.function < 0 || info.library < 0) return;
    output_.function = static_cast<uint16_t>(info.function);
    output_.companion = info.companion >= 0 ? static_cast<uint16_t>(info.companion) : kNoRow;
    output_.library = static_cast<uint16_t>(info.library);
    output_.token = TK_PRIM_PROC;
    output_known_ = true;
}

// The first character of a run is left in place: the run becomes a call of
// the output primitive whose string argument follows.
int Lexer::start_text_run(TokenValue* v) {
    text_.clear();
    mode_ = LexMode::TplText;
    v->prim = output_;
    v->prim.token = TK_PRIM_PROC;
    return TK_PRIM_PROC;
}

// Length of the tag at the current "<" (0: not a tag); *token is its keyword
// or 0 for a code section. Tag words are caseless; blanks may follow "<" and
// surround the "/" of a closing tag.
size_t Lexer::match_tpl_tag(int* token) const {
    size_t k = 1;
    while (is_blank(peek(k))) ++k;
    bool closing = false;
    if (peek(k) == '/') {
        closing = true;
        ++k;
        while (is_blank(peek(k))) ++k;
    }
    int prefix = lower(peek(k));
    if (prefix != 'r' && prefix != 'v') return 0;
    ++k;
    auto word_at = [this](size_t at, const char* word) {
        size_t n = std::strlen(word);
        for (size_t i = 0; i < n; ++i)
            if (lower(peek(at + i)) != word[i]) return size_t{0};
        return n;
    };
    if (!closing) {
        size_t n = word_at(k, prefix == 'r' ? "yx" : "op");
        if (n) {
            *token = 0;
            return k + n;
        }
        for (const TagWord& t : kOpenTags) {
            if ((n = word_at(k, t.word))) {
                *token = t.token;
                return k + n;
            }
        }
        return 0;
    }
    for (const TagWord& t : kCloseTags) {
        if (size_t n = word_at(k, t.word)) {
            *token = t.token;
            return k + n;
        }
    }
    return 0;
}

int Lexer::scan_tpl_text(TokenValue* v) {
    int c = peek();
    if (c == '\\' && peek(1) == '$' && peek(2) == '{') {
        text_ += "${";
        advance(3);
        return kNoToken;
    }
    if (c == '$' && peek(1) == '{') {
        advance(2);
        int token = take_text(v, TK_STRING);
        enter_interp();
        return token;
    }
    if (c == '<') {
        int token = 0;
        size_t length = match_tpl_tag(&token);
        if (length == 0) {
            text_ += '<';
            advance();
            return kNoToken;
        }
        advance(length);
        int result = take_text(v, TK_STRING);
        if (token == 0) {
            // Code section: back to TPL_CODE; the line feed put back makes
            // the next token a TK_NEWLINE that keeps this line's number.
            pop_mode();
            inject("\n");
            --line_;
        } else {
            pending_token_ = token;
            mode_ = LexMode::TplTagBreak;
        }
        return result;
    }
    if (c == '\n') count_line();
    // Plain text: take the run up to the next character with a meaning.
    if (inject_pos_ < inject_.size()) {
        text_ += static_cast<char>(c);
        advance();
        return kNoToken;
    }
    size_t k = 1;
    while (pos_ + k < end_) {
        char e = src_[pos_ + k];
        if (e == '\\' || e == '$' || e == '<' || e == '\n') break;
        ++k;
    }
    text_.append(src_ + pos_, k);
    advance(k);
    return kNoToken;
}

// The keyword of a control tag; a line feed right after the tag word belongs
// to the tag and is consumed with it.
int Lexer::tag_token(TokenValue* v) {
    (void)v;
    if (peek() == '\n') {
        advance();
        count_line();
    }
    pop_mode();
    return pending_token_;
}

// End of input inside text: the last run (possibly empty), the line end of
// its statement, then the end of the unit.
int Lexer::scan_tpl_flush(TokenValue* v) {
    switch (flush_step_++) {
        case 0: return take_text(v, TK_STRING);
        case 1: return newline_token(v);
        default:
            stack_.clear();
            mode_ = LexMode::Code;
            return TK_END;
    }
}

}  // namespace ox
