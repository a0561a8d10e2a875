// eval.cpp - expression evaluation and inclusion.
//
// The expression compiler and the nested-run frames arrive with the program
// start layer; until then every expression is reported as invalid and an
// included book is not run.
#include "vm/eval.h"

#include "launcher/log.h"

namespace ox {

CompiledExpression* expression_compile(VM*, const char*, bool) { return nullptr; }

int expression_run(VM*, CompiledExpression*, Value** out, bool) {
    if (out) *out = nullptr;
    return -1;
}

void expression_free(VM*, CompiledExpression*) {}

int evaluate(VM* vm, const char* text, Value** out, bool outer) {
    if (trace_level() >= 6) log_write("VM", "VM: Evaluating expression : (%s).", text ? text : "");
    CompiledExpression* expr = expression_compile(vm, text, outer);
    if (!expr) {
        if (trace_level() >= 3) log_write("VM", "VM : WARNING: Invalid expression, nothing will be done.");
        if (out) *out = nullptr;
        return 1;
    }
    int status = expression_run(vm, expr, out, outer);
    expression_free(vm, expr);
    return status;
}

void book_include_run(VM*, Book*) {}

}  // namespace ox
