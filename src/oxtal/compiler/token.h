// token.h - token codes and the token value record shared by the lexer, the
// grammar and code generation.
//
// Token codes are part of what users see: "Invalid block, next token is %d"
// prints them, so every number below is fixed. Codes below 256 are the
// character itself ('(' is 40, '@' is 64, ...); code 0 ends the token stream.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ox {

enum Token : int {
    TK_EOF = 0,  // end of tokens

    TK_START_PROGRAM = 257,  // first token of a file or template unit
    TK_START_EVAL = 258,     // first token of an expression unit
    TK_INTERP_OPEN = 259,    // "${" in code; no rule accepts it
    TK_OPTION = 260,
    TK_PERMANENT = 261,
    // 262 and 263 are reserved and never produced.
    TK_INTEGER = 264,
    TK_REAL = 265,
    TK_NAME = 266,
    TK_STRING = 267,
    TK_EXPR_STRING = 268,
    TK_IF = 269,
    TK_ELSE = 270,
    TK_ENDIF = 271,
    TK_LOOP = 272,
    TK_ENDLOOP = 273,
    TK_BREAK = 274,
    TK_CONTINUE = 275,
    TK_LOCAL = 276,
    TK_GLOBAL = 277,
    TK_CONST = 278,
    TK_EXGLOBAL = 279,
    TK_EXCONST = 280,
    TK_FUNCTION = 281,
    TK_ENDFUNCTION = 282,
    TK_RETURN = 283,
    TK_GOTO = 284,
    TK_EXIT = 285,
    TK_ONERROR = 287,
    TK_FOREACH = 289,
    TK_ENDFOR = 290,
    TK_IN = 291,
    TK_PRIM_PROC = 292,
    TK_PRIM_FUNC = 293,
    TK_PRIM_BOTH = 294,
    TK_PRIM_HTML = 295,
    TK_SYSVAR = 296,
    TK_SYSVAR_ARRAY = 297,
    TK_LE = 298,
    TK_GE = 299,
    TK_GT = 300,
    TK_LT = 301,
    TK_EQ = 302,
    TK_NE = 303,
    TK_NOT = 304,
    TK_OR = 305,
    TK_AND = 306,
    TK_INC = 307,
    TK_DEC = 308,
    TK_ADD_ASSIGN = 309,
    TK_SUB_ASSIGN = 310,
    TK_MUL_ASSIGN = 311,
    TK_DIV_ASSIGN = 312,
    TK_NEWLINE = 313,
    TK_END = 314,
    TK_CONCAT = 315,
    TK_SEQ = 316,
    TK_SNE = 317,
    TK_SGT = 318,
    TK_SGE = 319,
    TK_SLE = 320,
    TK_SLT = 321,
    TK_LIKE = 322,
    TK_MATCH = 323,
    TK_ARGUMENTS = 324,
    TK_DEBUGGER = 325,
    TK_ARROW = 327,
    TK_REQUIRE = 328,
    TK_UMINUS = 329,  // never produced; gives unary minus its precedence
};

// Printable name of a token code ("TK_IF", "'('", "end of tokens"), for tests
// and trace output.
const char* token_name(int code);

// A primitive as the lexer found it in the book's library table. The first
// three fields are what code generation needs; `token` remembers which token
// the identifier became, so a reserved-name report can say whether it names a
// function or a system variable.
struct PrimRef {
    uint16_t function;   // row number of the named row in its library
    uint16_t companion;  // row of the unnamed second form (a system variable's setter), or kNoRow
    uint16_t library;    // index in the book's library table
    uint16_t token;      // TK_PRIM_* or TK_SYSVAR*
};
inline constexpr uint16_t kNoRow = 0xFFFF;

// A user name as a production carries it: `reserved` is set when the source
// had a primitive's name there (already reported), so actions skip it.
struct NameRef {
    uint32_t name;
    uint32_t reserved;
};

enum class LiteralKind : uint32_t { Integer = 1, Real = 2, String = 3 };

// A literal between its token and the expression or constant that uses it.
// A string literal owns its text (see TokenValue::string).
struct LiteralValue {
    union {
        int32_t integer;
        double real;
        char* text;
    };
    uint64_t length;  // text length in bytes (a literal may hold NUL bytes)
    LiteralKind kind;
};

// The value record of every token and grammar symbol: three 64-bit words.
//   TK_INTEGER      integer (32-bit signed)
//   TK_REAL         real
//   TK_STRING,
//   TK_EXPR_STRING  string.text: a zero-terminated copy allocated with
//                   ox::xmalloc, string.length its length; whoever consumes
//                   the token frees it with ox::xfree (or keeps it)
//   TK_NAME         name: the name id in the book's name table
//   TK_NEWLINE      line: the line count after the line feed
//   TK_PRIM_*,
//   TK_SYSVAR*      prim
// Grammar symbols use `count`, `ref` and `literal`; values that code
// generation produces for its own symbols (jump positions, l-values, constant
// records) live in `gen`, whose meaning only code generation knows.
union TokenValue {
    uint64_t words[3];
    int32_t integer;
    double real;
    struct {
        char* text;
        uint64_t length;
    } string;
    uint32_t name;
    int32_t line;
    PrimRef prim;
    int32_t count;
    NameRef ref;
    LiteralValue literal;
    struct {
        int64_t a, b, c;
    } gen;
};
static_assert(sizeof(TokenValue) == 24, "the token value is three words");

}  // namespace ox
