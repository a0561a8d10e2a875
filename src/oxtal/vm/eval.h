// eval.h - entering the interpreter loop from native code: evaluating an
// expression text in the scope of the running function, and running another
// book's main code inside the calling function's frame (inclusion).
//
// Each saves the machine's position, builds a frame above the stack top,
// runs, and restores the position.
#pragma once

struct Value;

namespace ox {

struct VM;
struct Book;
struct CompiledExpression;
struct ExpressionUnit;

// The compiler sits above the machine: the run driver installs the function
// that compiles an expression unit (true on success). Without one every
// expression is invalid.
using ExpressionCompiler = bool (*)(const ExpressionUnit& unit);
void set_expression_compiler(ExpressionCompiler compiler);

// Compiles `text` as an expression in the scope of the running function
// (with `outer`, of the frame below it: the function that called the
// primitive asking for the evaluation); null when it does not compile.
CompiledExpression* expression_compile(VM* vm, const char* text, bool outer);
// Runs a compiled expression; *out receives a copy of its value (a fresh
// nil when it left none or failed). Returns the run's result (0 = success).
int expression_run(VM* vm, CompiledExpression* expr, Value** out, bool outer);
void expression_free(VM* vm, CompiledExpression* expr);

// Compile, run, free. An expression that does not compile leaves *out null
// and returns 1.
int evaluate(VM* vm, const char* text, Value** out, bool outer);

// Runs `book`'s main code in the frame of the user function that called the
// current primitive; the result is discarded.
void book_include_run(VM* vm, Book* book);

}  // namespace ox
