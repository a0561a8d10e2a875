// driver_compile.cpp - connects the compiler to the file manager (source
// files and templates) and to expression evaluation.
#include "books/filemgr.h"
#include "compiler/compile.h"
#include "launcher/driver.h"
#include "vm/eval.h"

namespace ox {

namespace {

int compile_file(Book* book, const char* source_name, std::string_view text, int kind) {
    SourceUnit unit;
    unit.book = book;
    unit.source_name = source_name;
    unit.text = text;
    unit.mode = kind == SourceTemplate ? SourceMode::Template : SourceMode::Program;
    return compile_source(unit) == CompileStatus::Ok ? 0 : 1;
}

bool compile_expression_unit(const ExpressionUnit& unit) { return compile_expression(unit) == CompileStatus::Ok; }

}  // namespace

void install_compilers() {
    set_source_compiler(compile_file);
    set_expression_compiler(compile_expression_unit);
}

}  // namespace ox
