// compiler_fixture.h - compiles Ryx text into a fresh book (with CORE and the
// default library in its library table) and captures the compile
// diagnostics, so tests can compare code listings and messages.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "books/book.h"
#include "compiler/compile.h"

namespace oxtest {

struct Compiled {
    ox::Book* book = nullptr;
    bool owned = true;  // false: the book of another unit (an expression)
    ox::CompileStatus status = ox::CompileStatus::Failed;
    std::string diagnostics;  // the raw log lines written while compiling
    bool ok() const { return status == ox::CompileStatus::Ok; }
    // The code of the whole book, one instruction a line ("0005  PUSH_INT  1").
    std::string code() const;
    // The code as a list of instructions without positions ("PUSH_INT 1"),
    // jump targets kept as "-> 0012".
    std::vector<std::string> ops() const;
    // The same for code offsets [from, to).
    std::vector<std::string> ops(uint32_t from, uint32_t to) const;
};

class CompilerTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Compiles `source` as a program file named "test.ryx".
    Compiled& compile(const std::string& source, ox::SourceMode mode = ox::SourceMode::Program);
    // Compiles an expression in the scope of `scope` (null: top level) of
    // the book of an earlier compile (or a fresh book).
    Compiled& compile_expression(const std::string& text, ox::Book* book = nullptr,
                                 ox::FunctionRecord* scope = nullptr, ox::EvalScope* eval = nullptr);

    std::vector<Compiled*> units_;
    std::string log_;
};

// The name id of a text in the book's name table (-1 when absent).
int32_t name_find_text(ox::Book* book, const char* text);

// "PUSH_INT 1" style lines of a listing, for EXPECT_EQ on vectors.
std::vector<std::string> split_ops(const std::string& listing);

}  // namespace oxtest
