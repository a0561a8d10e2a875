// compile.h - the compiler's entry points.
//
// Two kinds of compilation exist. A source unit (a program file or an HTML
// template) becomes the code of a book: the file manager hands over the whole
// text and an empty book, and on success the book holds its code, its line
// table and every table the code indexes. An expression unit is the text of
// an `eval` (or of a `${...}` piece) compiled while a program runs, in the
// scope of the running function; the caller has already exchanged the
// running book's code area for an empty one and exchanges it back afterwards.
//
// The compiler is not reentrant: one compilation at a time per process.
//
// Diagnostics. Every warning and error is one raw log line
// "<source name>(<line>) : <message>" written through compile_diagnostic;
// a message that already ends in a line feed therefore leaves an empty line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace ox {

struct Book;
struct FunctionRecord;
class PrimitiveResolver;

enum class SourceMode : uint8_t {
    Program,   // a .ryx file
    Template,  // an HTML template with embedded code
};

// A compilation's outcome. Anything but Ok means the unit failed: the
// diagnostics have been written and the book's code area was not replaced.
enum class CompileStatus : int {
    Ok = 0,
    Failed = 1,
};

// What an expression compile needs from the running program: a name the
// expression assigns that its scope does not have becomes a new variable of
// the running book (top-level scope) or of the running frame (function scope).
// `name` is the name's index in the book's name table.
class EvalScope {
public:
    virtual ~EvalScope() = default;
    virtual void declare_global(Book* book, int32_t name) = 0;
    virtual void declare_local(Book* book, int32_t name) = 0;
};

struct SourceUnit {
    Book* book = nullptr;           // the book to fill (fresh from book_new)
    const char* source_name = "";   // as diagnostics show it: the normalised path
    std::string_view text;          // the whole file; may hold any bytes
    SourceMode mode = SourceMode::Program;
    // Which primitives the book can call. Null: the book's own library table
    // through the primitive manager (the normal case).
    PrimitiveResolver* primitives = nullptr;
};

struct ExpressionUnit {
    Book* book = nullptr;             // the running book
    // The running frame's function record; null or the book's main record
    // means top-level scope.
    FunctionRecord* scope = nullptr;
    const char* source_name = "";     // the running book's source name
    std::string_view text;            // the expression text
    PrimitiveResolver* primitives = nullptr;  // as in SourceUnit
    EvalScope* eval = nullptr;        // null: assignments to new names stay unresolved
};

// Compiles a file or template unit. On success the book's code ends with
// PUSH_INT 0, RETURN and is stored with book_set_code; its line table is
// complete.
CompileStatus compile_source(const SourceUnit& unit);

// Compiles an expression unit: its code ends with HALT and leaves the
// expression's value on the stack. Stored in the book as for a source unit.
CompileStatus compile_expression(const ExpressionUnit& unit);

// Writes "<source_name>(<line>) : <message>" as a raw log line when the
// trace level is 1 or more. The line is the current compile line (the line
// counter plus one) while a compilation is under way.
void compile_diagnostic(const char* source_name, const char* message);
// The same for an explicit (1-based) line.
void compile_diagnostic_at(const char* source_name, int line, const char* message);
// The same with a printf-style message.
void compile_diagnosticf(const char* source_name, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

}  // namespace ox
