// lexer_keywords.cpp - the fixed word table of the scanner, token and mode
// names for traces and tests.
#include "compiler/lexer_keywords.h"

#include "compiler/lexer.h"

#include <cstring>

namespace ox {
namespace {

// Every keyword in lower case. Integer-valued words stand for constants of
// the library calls (stream numbers, open modes, trace modes, chart orders).
constexpr Keyword kKeywords[] = {
    {"if", TK_IF, 0},
    {"else", TK_ELSE, 0},
    {"endif", TK_ENDIF, 0},
    {"loop", TK_LOOP, 0},
    {"endloop", TK_ENDLOOP, 0},
    {"break", TK_BREAK, 0},
    {"continue", TK_CONTINUE, 0},
    {"foreach", TK_FOREACH, 0},
    {"endfor", TK_ENDFOR, 0},
    {"in", TK_IN, 0},
    {"function", TK_FUNCTION, 0},
    {"endfunction", TK_ENDFUNCTION, 0},
    {"return", TK_RETURN, 0},
    {"exit", TK_EXIT, 0},
    {"goto", TK_GOTO, 0},
    {"onerror", TK_ONERROR, 0},
    {"local", TK_LOCAL, 0},
    {"global", TK_GLOBAL, 0},
    {"exglobal", TK_EXGLOBAL, 0},
    {"const", TK_CONST, 0},
    {"exconst", TK_EXCONST, 0},
    {"arguments", TK_ARGUMENTS, 0},
    {"require", TK_REQUIRE, 0},
    {"option", TK_OPTION, 0},
    {"permanent", TK_PERMANENT, 0},
    {"debugger", TK_DEBUGGER, 0},
    {"not", TK_NOT, 0},
    {"and", TK_AND, 0},
    {"or", TK_OR, 0},
    {"eq", TK_SEQ, 0},
    {"ne", TK_SNE, 0},
    {"lt", TK_SLT, 0},
    {"le", TK_SLE, 0},
    {"gt", TK_SGT, 0},
    {"ge", TK_SGE, 0},
    {"like", TK_LIKE, 0},
    {"match", TK_MATCH, 0},
    {"false", TK_INTEGER, 0},
    {"new", TK_INTEGER, 0},
    {"traceoff", TK_INTEGER, 0},
    {"ascii", TK_INTEGER, 0},
    {"stdin", TK_INTEGER, 0},
    {"true", TK_INTEGER, 1},
    {"append", TK_INTEGER, 1},
    {"traceerr", TK_INTEGER, 1},
    {"stdout", TK_INTEGER, 1},
    {"read", TK_INTEGER, 2},
    {"tracefile", TK_INTEGER, 2},
    {"stderr", TK_INTEGER, 2},
    {"traceall", TK_INTEGER, 3},
    {"stdlog", TK_INTEGER, 3},
    {"binary", TK_INTEGER, 4},
    {"stddeb", TK_INTEGER, 4},
    {"forfirst", TK_INTEGER, -4},
    {"formin", TK_INTEGER, -3},
    {"formax", TK_INTEGER, -2},
    {"newline", TK_STRING, 10},  // value: the character of the one-byte text
    {"newpage", TK_STRING, 12},
};

// Sizes the index rows: a word longer than this can never be a keyword, so find_keyword rejects it
// before touching the arrays.
constexpr size_t kMaxKeyword = 11;  // "endfunction"

// Buckets by length and first letter, so a lookup compares at most a few
// words; built once on first use.
struct KeywordIndex {
    // For each (length, letter) the first entry and the count.
    unsigned char first[kMaxKeyword + 1][26] = {};
    // The index is kept in unsigned char, which holds because the table has well under 256
    // entries, so every position in order and every bucket count fits.
    unsigned char count[kMaxKeyword + 1][26] = {};
    // The positions of kKeywords regrouped so that each (length, letter) bucket is one contiguous
    // slice, order[first] up to order[first + count].
    unsigned char order[sizeof(kKeywords) / sizeof(kKeywords[0])] = {};

    // Walks the lengths 1 to 11 and the letters a to z in that order, appending each matching
    // entry, so the buckets come out back to back. For example, length 2 with letter 'i' collects
    // "if" and "in", giving count 2. Row 0 stays all zero because no word is empty.
    KeywordIndex() {
        size_t n = 0;
        for (size_t len = 1; len <= kMaxKeyword; ++len) {
            for (int letter = 0; letter < 26; ++letter) {
                first[len][letter] = static_cast<unsigned char>(n);
                for (size_t i = 0; i < sizeof(kKeywords) / sizeof(kKeywords[0]); ++i) {
                    const char* w = kKeywords[i].word;
                    // Each word is lower case and starts with a letter, so it falls into exactly
                    // one bucket. Table order is kept inside a bucket, which means that if a word
                    // were ever listed twice, the first entry would win.
                    if (std::strlen(w) == len && w[0] - 'a' == letter) order[n++] = static_cast<unsigned char>(i);
                }
                count[len][letter] = static_cast<unsigned char>(n - first[len][letter]);
            }
        }
    }
};

// Only ASCII A to Z are folded. Any other byte, non-ASCII included, is left as it is, so such a
// word can never match a keyword.
inline char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

}  // namespace

// The pointer returned points into the static table and stays valid for the life of the process.
// Matching ignores case: "EndIf" has length 5 and letter 'e', lands in the bucket holding only
// "endif", and matches it.
const Keyword* find_keyword(std::string_view word) {
    // Function-local static, so the index is built the first time any lookup runs and reused on
    // every later call.
    static const KeywordIndex index;
    // This check runs before len is used as a row index, which keeps that index within 1 to
    // kMaxKeyword.
    if (word.empty() || word.size() > kMaxKeyword) return nullptr;
    // A first character outside a to z after folding (a digit, an underscore, a high byte that
    // turns negative as a char) gives a letter outside 0 to 25 and is rejected.
    int letter = lower(word[0]) - 'a';
    if (letter < 0 || letter >= 26) return nullptr;
    size_t len = word.size();
    for (int k = 0; k < index.count[len][letter]; ++k) {
        const Keyword& kw = kKeywords[index.order[index.first[len][letter] + k]];
        // Comparison starts at the second character because the bucket already fixes the first.
        // Every word in the bucket has the same length as the input, so only a full match reaches
        // i == len and returns; a prefix can never match.
        size_t i = 1;
        while (i < len && lower(word[i]) == kw.word[i]) ++i;
        if (i == len) return &kw;
    }
    return nullptr;
}

// Spells a token code for traces and tests. Named tokens come from the switch; the rest go through
// the fallbacks below.
const char* token_name(int code) {
    switch (code) {
        case TK_EOF: return "end of tokens";
        case TK_START_PROGRAM: return "TK_START_PROGRAM";
        case TK_START_EVAL: return "TK_START_EVAL";
        case TK_INTERP_OPEN: return "TK_INTERP_OPEN";
        case TK_OPTION: return "TK_OPTION";
        case TK_PERMANENT: return "TK_PERMANENT";
        case TK_INTEGER: return "TK_INTEGER";
        case TK_REAL: return "TK_REAL";
        case TK_NAME: return "TK_NAME";
        case TK_STRING: return "TK_STRING";
        case TK_EXPR_STRING: return "TK_EXPR_STRING";
        case TK_IF: return "TK_IF";
        case TK_ELSE: return "TK_ELSE";
        case TK_ENDIF: return "TK_ENDIF";
        case TK_LOOP: return "TK_LOOP";
        case TK_ENDLOOP: return "TK_ENDLOOP";
        case TK_BREAK: return "TK_BREAK";
        case TK_CONTINUE: return "TK_CONTINUE";
        case TK_LOCAL: return "TK_LOCAL";
        case TK_GLOBAL: return "TK_GLOBAL";
        case TK_CONST: return "TK_CONST";
        case TK_EXGLOBAL: return "TK_EXGLOBAL";
        case TK_EXCONST: return "TK_EXCONST";
        case TK_FUNCTION: return "TK_FUNCTION";
        case TK_ENDFUNCTION: return "TK_ENDFUNCTION";
        case TK_RETURN: return "TK_RETURN";
        case TK_GOTO: return "TK_GOTO";
        case TK_EXIT: return "TK_EXIT";
        case TK_ONERROR: return "TK_ONERROR";
        case TK_FOREACH: return "TK_FOREACH";
        case TK_ENDFOR: return "TK_ENDFOR";
        case TK_IN: return "TK_IN";
        case TK_PRIM_PROC: return "TK_PRIM_PROC";
        case TK_PRIM_FUNC: return "TK_PRIM_FUNC";
        case TK_PRIM_BOTH: return "TK_PRIM_BOTH";
        case TK_PRIM_HTML: return "TK_PRIM_HTML";
        case TK_SYSVAR: return "TK_SYSVAR";
        case TK_SYSVAR_ARRAY: return "TK_SYSVAR_ARRAY";
        case TK_LE: return "TK_LE";
        case TK_GE: return "TK_GE";
        case TK_GT: return "TK_GT";
        case TK_LT: return "TK_LT";
        case TK_EQ: return "TK_EQ";
        case TK_NE: return "TK_NE";
        case TK_NOT: return "TK_NOT";
        case TK_OR: return "TK_OR";
        case TK_AND: return "TK_AND";
        case TK_INC: return "TK_INC";
        case TK_DEC: return "TK_DEC";
        case TK_ADD_ASSIGN: return "TK_ADD_ASSIGN";
        case TK_SUB_ASSIGN: return "TK_SUB_ASSIGN";
        case TK_MUL_ASSIGN: return "TK_MUL_ASSIGN";
        case TK_DIV_ASSIGN: return "TK_DIV_ASSIGN";
        case TK_NEWLINE: return "TK_NEWLINE";
        case TK_END: return "TK_END";
        case TK_CONCAT: return "TK_CONCAT";
        case TK_SEQ: return "TK_SEQ";
        case TK_SNE: return "TK_SNE";
        case TK_SGT: return "TK_SGT";
        case TK_SGE: return "TK_SGE";
        case TK_SLE: return "TK_SLE";
        case TK_SLT: return "TK_SLT";
        case TK_LIKE: return "TK_LIKE";
        case TK_MATCH: return "TK_MATCH";
        case TK_ARGUMENTS: return "TK_ARGUMENTS";
        case TK_DEBUGGER: return "TK_DEBUGGER";
        case TK_ARROW: return "TK_ARROW";
        case TK_REQUIRE: return "TK_REQUIRE";
        case TK_UMINUS: return "TK_UMINUS";
        default: break;
    }
    // Codes from 1 to 255 that are not named above are single-character tokens and print in
    // quotes. For example, code 40 gives "'('". Every code of 256 or more without a case ends as
    // "unknown token".
    if (code > 0 && code < 256) {
        // One static slot per character: "'('" stays valid for the caller.
        static char names[256][4];
        char* n = names[code];
        n[0] = '\'';
        n[1] = static_cast<char>(code);
        n[2] = '\'';
        n[3] = 0;
        return n;
    }
    return "unknown token";
}

// The switch returns one name for each LexMode value; "?" is reached only by a value outside the
// enumeration.
const char* lex_mode_name(LexMode mode) {
    switch (mode) {
        case LexMode::Code: return "CODE";
        case LexMode::SingleQuoted: return "SINGLE_QUOTED";
        case LexMode::DoubleQuoted: return "DOUBLE_QUOTED";
        case LexMode::LineComment: return "LINE_COMMENT";
        case LexMode::BlockComment: return "BLOCK_COMMENT";
        case LexMode::HashComment: return "HASH_COMMENT";
        case LexMode::ArgToSemicolon: return "ARG_TO_SEMICOLON";
        case LexMode::ArgToEol: return "ARG_TO_EOL";
        case LexMode::Interp: return "INTERP";
        case LexMode::TplTextStart: return "TPL_TEXT_START";
        case LexMode::TplText: return "TPL_TEXT";
        case LexMode::TplCode: return "TPL_CODE";
        case LexMode::TplQuotedCode: return "TPL_QUOTED_CODE";
        case LexMode::TplTagBreak: return "TPL_TAG_BREAK";
        case LexMode::TplTagToken: return "TPL_TAG_TOKEN";
        case LexMode::TplFlush: return "TPL_FLUSH";
    }
    return "?";
}

}  // namespace ox
