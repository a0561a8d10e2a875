// lexer.h - the Ryx scanner: source files, HTML templates and eval strings.
//
// One Lexer turns one input text into the token stream of token.h. It keeps a
// stack of modes (code, quoted literals, comments, raw primitive arguments,
// `${...}` interpolation, the template modes) because what a character means
// depends on where it stands: a "'" opens a literal in code, closes one in a
// single-quoted literal and is plain text in a template run.
//
// Things the grammar relies on:
//   - end of line is a token (TK_NEWLINE, value: the line count after it);
//   - the first next() of a compilation hands out TK_START_PROGRAM (source,
//     template) or TK_START_EVAL (expression), real tokens follow;
//   - a file always ends with TK_NEWLINE then TK_END, even without a final
//     line feed; an expression string just ends with TK_END;
//   - a literal with `${...}` arrives in pieces: TK_STRING, TK_EXPR_STRING,
//     TK_STRING ... (the first and last text pieces may be empty);
//   - identifiers are classified live against the book's libraries through
//     the PrimitiveResolver, so a library that the parser adds while reducing
//     `require ...` (its look-ahead is the TK_NEWLINE ending that line) is
//     seen from the next line on. The lexer itself never adds libraries.
//
// Template mode turns text runs into calls of the output primitive ("html",
// or CORE's "vprint" when no library has "html") and control tags into the
// ordinary keyword tokens, so the parser needs nothing template-specific.
//
// Token values (TokenValue, token.h):
//   TK_INTEGER       integer          TK_REAL          real
//   TK_STRING,
//   TK_EXPR_STRING   string.text/length: a fresh ox::xmalloc copy, NUL
//                    terminated; the receiver frees it with ox::xfree
//   TK_NAME          name (id from LexerHost::intern_name)
//   TK_NEWLINE       line (the line count after the line feed)
//   TK_PRIM_*,
//   TK_SYSVAR*       prim (function, companion or kNoRow, library, token)
// Other tokens leave the value zeroed.
//
// Not reentrant in spirit: the compiler keeps one Lexer per process and
// compiles one unit at a time; begin() resets it and keeps its buffers.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "compiler/prim_resolver.h"
#include "compiler/token.h"

namespace ox {

// What kind of unit is being compiled.
enum class LexInput {
    Source,      // a program file
    Template,    // an HTML (or other text) template with embedded code
    Expression,  // an expression string compiled at run time (eval, ${...})
};

// Scanner modes. Only the lexer changes them on its own; push_mode/pop_mode
// exist for callers that must steer it (tests, special productions).
enum class LexMode : uint8_t {
    Code,
    SingleQuoted,
    DoubleQuoted,
    LineComment,
    BlockComment,
    HashComment,
    ArgToSemicolon,
    ArgToEol,
    Interp,
    TplTextStart,
    TplText,
    TplCode,
    TplQuotedCode,
    TplTagBreak,
    TplTagToken,
    TplFlush,
};

const char* lex_mode_name(LexMode mode);

// The services the lexer needs from the compilation around it.
class LexerHost {
public:
    virtual ~LexerHost() = default;

    // Interns an identifier in the book's name table (keeping the spelling of
    // its first appearance) and returns its name id.
    virtual uint32_t intern_name(std::string_view name) = 0;

    // A compiler diagnostic from the scanner ("unterminated literal string\n").
    // `line` is the 1-based line the message belongs to (Lexer::line() + 1);
    // the host formats "%s(%d) : %s" and applies the log-level rule.
    virtual void diagnostic(int line, const char* message) = 0;

    // A log notice outside the compile listing, e.g. the missing "html"
    // primitive at level 2. The default writes it to the process log when the
    // trace level is at least `level`.
    virtual void log_notice(int level, const char* message);
};

class Lexer {
public:
    Lexer();
    ~Lexer();
    Lexer(const Lexer&) = delete;
    Lexer& operator=(const Lexer&) = delete;

    // Starts a compilation over `text` (which may hold any bytes, NUL
    // included; the caller keeps it alive until the unit is parsed). `prims`
    // may be null: every identifier is then a plain name, and template runs go
    // to an output primitive with function kNoRow. Resets the line counter,
    // the mode stack and the end-of-input state; the next next() returns the
    // start token. Looks up the template output primitive when it is not yet
    // known (it is kept for the life of this Lexer).
    void begin(LexInput input, std::string_view text, LexerHost* host, PrimitiveResolver* prims);

    // The next token code; its value goes to *value (zeroed first).
    int next(TokenValue* value);

    // The line of diagnostics: line feeds consumed so far (messages print it
    // + 1). The parser sets it to the line value of each TK_NEWLINE it reduces
    // so that messages name the statement's line even when its look-ahead has
    // read further; counting goes on from the scanner's own position, and the
    // next line feed the scanner consumes makes the two agree again.
    int line() const { return diag_line_; }
    void set_line(int line) { diag_line_ = line; }

    LexMode mode() const { return mode_; }
    void push_mode(LexMode mode);  // saves the current mode, enters `mode`
    void pop_mode();               // back to the saved mode (stays at Code when empty)
    size_t mode_depth() const { return stack_.size(); }

    // The template output primitive as found (function kNoRow while unknown).
    PrimRef template_output() const { return output_; }
    bool template_output_known() const { return output_known_; }

    // Forgets the template output primitive so the next begin() looks it up
    // again (a new book registry, tests).
    void forget_template_output() { output_known_ = false; }

private:
    // The mode handlers (lexer.cpp, lexer_template.cpp). Each consumes some
    // input and returns a token code, or kNoToken when it only skipped text
    // or changed mode.
    static constexpr int kNoToken = -1;
    int step(TokenValue* v);
    int end_of_input(TokenValue* v);
    int scan_code(TokenValue* v);
    int scan_operator(TokenValue* v, int c);
    int scan_number(TokenValue* v);
    int scan_radix(TokenValue* v, size_t start, unsigned shift);
    int scan_identifier(TokenValue* v);
    int classify_identifier(TokenValue* v, std::string_view word);
    int scan_quoted(TokenValue* v, char quote);
    int scan_comment(TokenValue* v);
    int scan_raw_arg(TokenValue* v, bool to_semicolon);
    int scan_interp(TokenValue* v);
    int scan_tpl_text(TokenValue* v);
    int scan_tpl_flush(TokenValue* v);
    int start_text_run(TokenValue* v);
    int tag_token(TokenValue* v);
    size_t match_tpl_tag(int* token) const;
    int take_text(TokenValue* v, int token);
    int newline_token(TokenValue* v) const;
    void lookup_template_output();
    void enter_interp();

    // Input: characters injected in front of the text (the supplied final
    // line feed, the line feed a code section tag puts back) are read first.
    int peek(size_t ahead = 0) const {
        size_t pending = inject_.size() - inject_pos_;
        if (ahead < pending) return static_cast<unsigned char>(inject_[inject_pos_ + ahead]);
        size_t at = pos_ + (ahead - pending);
        return at < end_ ? static_cast<unsigned char>(src_[at]) : -1;
    }
    bool at_end() const { return inject_pos_ >= inject_.size() && pos_ >= end_; }
    void advance(size_t n = 1);
    void inject(const char* chars);
    void count_line() {
        ++line_;
        diag_line_ = line_;
    }

    LexerHost* host_ = nullptr;
    PrimitiveResolver* prims_ = nullptr;
    LexInput input_ = LexInput::Source;
    const char* src_ = nullptr;
    size_t pos_ = 0;
    size_t end_ = 0;
    std::string inject_;
    size_t inject_pos_ = 0;
    int last_ = '\n';             // last character consumed ("#" comments start a line)
    int line_ = 0;                // line feeds consumed (the value of TK_NEWLINE)
    int diag_line_ = 0;           // line for diagnostics, see set_line()
    bool started_ = false;        // start token handed out
    bool final_newline_ = false;  // the end-of-input line feed was supplied
    bool arg_start_ = false;      // raw argument: nothing meaningful collected yet
    int brace_depth_ = 0;         // "{" nesting inside ${...}
    int pending_token_ = 0;       // keyword of a template control tag
    int flush_step_ = 0;          // progress of the template end-of-input flush
    LexMode mode_ = LexMode::Code;
    std::vector<LexMode> stack_;
    std::string text_;            // literal, template run, raw argument, ${} text

    PrimRef output_{kNoRow, kNoRow, 0, TK_PRIM_PROC};
    bool output_known_ = false;
};

}  // namespace ox
