// Compile diagnostics: the message tables of syntax errors, expressions,
// control structures and declarations, with their line numbers and their
// effect on the unit (warning: compiles; error/abort: fails).
#include "compiler_fixture.h"

#include "compiler/book_resolver.h"
#include "launcher/log.h"

namespace oxtest {
namespace {

class Diagnostics : public CompilerTest {};

// The whole log must match exactly, including the blank line some messages end with.
struct DiagCase {
    const char* source;
    const char* log;  // the exact diagnostics written
    bool ok;
};

// The fixture pointer is unused; only the compiled unit and the expected case are compared.
void check(CompilerTest* t, Compiled& c, const DiagCase& d) {
    (void)t;
    EXPECT_EQ(c.diagnostics, d.log) << "source:\n" << d.source;
    EXPECT_EQ(c.ok(), d.ok) << "source:\n" << d.source;
}

TEST_F(Diagnostics, SyntaxErrors) {
    // Each message is prefixed "file(line) : ". A syntax fault logs "parse error" first and then a
    // statement-specific line, and some of those end with an extra blank line.
    const DiagCase cases[] = {
        // a token without an action, then the recovery of the block
        {"x = 1\ny = @\n", "test.ryx(2) : parse error\ntest.ryx(2) : Invalid block, next token is 64\n", false},
        {"x = ${a}\n", "test.ryx(1) : parse error\ntest.ryx(1) : Invalid block, next token is 259\n", false},
        {"option permanent, 5\n", "test.ryx(1) : parse error\ntest.ryx(1) : ERROR: Invalid OPTION parameter\n\n",
         false},
        {"option 5\n", "test.ryx(1) : parse error\ntest.ryx(1) : ERROR: Invalid OPTION statement\n\n", false},
        {"arguments 5\n", "test.ryx(1) : parse error\ntest.ryx(1) : Invalid ARGUMENT statement\n", false},
        {"const 5\n", "test.ryx(1) : parse error\ntest.ryx(1) : invalid CONST statement\n\n", false},
        {"global 5\n", "test.ryx(1) : parse error\ntest.ryx(1) : invalid GLOBAL\n", false},
        {"function f()\nlocal 5\nendfunction\n", "test.ryx(2) : parse error\ntest.ryx(2) : invalid LOCAL\n", false},
        {"goto 5\n", "test.ryx(1) : parse error\ntest.ryx(1) : invalid GOTO\n", false},
        {"return )\n", "test.ryx(1) : parse error\ntest.ryx(1) : Invalid RETURN statement\n", false},
        {"loop ; ;\nbreak x\nendloop\n", "test.ryx(2) : parse error\ntest.ryx(2) : Invalid BREAK statement\n",
         false},
        // the rest of the unit is discarded while the parser recovers
        {"function 5\n", "test.ryx(1) : parse error\ntest.ryx(1) : Invalid function statement\n", false},
        {"if )\nendif\n", "test.ryx(1) : parse error\ntest.ryx(1) : something bad in IF expression \n\n", false},
        {"if 1\nelse )\nendif\n",
         "test.ryx(2) : parse error\ntest.ryx(2) : something bad in ELSE expression\n\n", false},
        {"loop i < 10\nendloop\n",
         "test.ryx(1) : WARNING: unknown variable name \"i\" is used\ntest.ryx(1) : parse error\ntest.ryx(1) : something bad in LOOP arguments\n\n",
         false},
        {"foreach 5\nendfor\n",
         "test.ryx(1) : parse error\ntest.ryx(1) : invalid FOREACH, arguments may be invalid\n\n", false},
    };
    for (const DiagCase& d : cases) check(this, compile(d.source), d);
}

TEST_F(Diagnostics, FunctionDeclarations) {
    // an invalid parameter list, then endfunction; then without it
    Compiled& a = compile("function f(endfunction\n");
    EXPECT_FALSE(a.ok());
    EXPECT_EQ(a.diagnostics, "test.ryx(1) : parse error\ntest.ryx(1) : Invalid block in function declare\n");
    Compiled& a2 = compile("function f(1)\nx = 1\n");
    EXPECT_FALSE(a2.ok());
    EXPECT_EQ(a2.diagnostics, "test.ryx(1) : parse error\ntest.ryx(1) : Invalid function declare\n");
    // a function inside a block is a syntax error
    Compiled& b = compile("if 1\nfunction g()\nendfunction\nendif\n");
    EXPECT_FALSE(b.ok());
    EXPECT_NE(b.diagnostics.find("parse error"), std::string::npos);
    // a second function of the same name
    Compiled& c = compile("function f()\nendfunction\nfunction f()\nendfunction\n");
    EXPECT_FALSE(c.ok());
    EXPECT_EQ(c.diagnostics, "GlobalManager: function already exist(f)\ntest.ryx(4) : invalid function declare\n");
}

TEST_F(Diagnostics, ReservedNames) {
    Compiled& a = compile("function count()\nendfunction\n");
    EXPECT_FALSE(a.ok());
    // find is used rather than an exact match, since the log may hold more than this line.
    EXPECT_NE(a.diagnostics.find("test.ryx(1) : \"count\" is reserved name (system function)"), std::string::npos)
        << a.diagnostics;
    Compiled& b = compile("function f(TRACE)\nendfunction\n");
    EXPECT_FALSE(b.ok());
    EXPECT_NE(b.diagnostics.find("\"TRACE\" is reserved name (system variable)"), std::string::npos)
        << b.diagnostics;
    Compiled& c = compile("x = TRACE(1)\n");
    EXPECT_FALSE(c.ok());
    // Calling a system variable as a function fails the unit.
    EXPECT_EQ(c.diagnostics, "test.ryx(1) : TRACE is system variable, not function\n");
}

TEST_F(Diagnostics, ExpressionMessages) {
    const DiagCase cases[] = {
        {"x = y\n", "test.ryx(1) : WARNING: unknown variable name \"y\" is used\n", true},
        {"y++\n", "test.ryx(1) : WARNING: unknown variable name \"y\" is used\n", true},
        {"arguments a\narguments b\n",
         "test.ryx(2) : WARNING : program arguments are already defined, first definition is used\n", true},
        {"arguments a\narguments (b)\n", "test.ryx(2) : WARNING : program arguments are already defined\n", true},
        // assignments declare: no warning
        {"x = 1\nfunction f()\nz = 2\nreturn z\nendfunction\n", "", true},
    };
    for (const DiagCase& d : cases) check(this, compile(d.source), d);
}

TEST_F(Diagnostics, ControlFlowMessages) {
    const DiagCase cases[] = {
        {"break\n", "test.ryx(1) : BREAK is not in any loop\n", false},
        {"continue\nx = 1\n", "test.ryx(1) : CONTINUE is not in any loop\n", false},
        {"if 1\nelse\nelse\nendif\n", "test.ryx(3) : invalid \"else\"\n", false},
        {"a:\na:\n", "test.ryx(2) : invalid label\n", false},
        // named at the line of the first goto to the missing label
        {"goto a\ngoto b\n", "test.ryx(2) : Unresolved GOTO found, LABEL \"b\" is required.\n", false},
        // a label defined but never used is harmless
        {"a:\n", "", true},
        // a label referenced before its second definition just moves
        {"goto a\na:\na:\n", "", true},
    };
    for (const DiagCase& d : cases) check(this, compile(d.source), d);
}

TEST_F(Diagnostics, NestingLimits) {
    std::string loops, ends;
    for (int i = 0; i < 255; ++i) {
        loops += "loop ; ;\n";
        ends += "endloop\n";
    }
    Compiled& deep = compile(loops + ends);
    EXPECT_TRUE(deep.ok()) << deep.diagnostics.substr(0, 200);
    Compiled& more = compile(loops + "loop ; ;\nendloop\n" + ends);
    EXPECT_FALSE(more.ok());
    EXPECT_EQ(more.diagnostics, "test.ryx(256) : loop nest count exceeded\n");
    Compiled& each = compile(loops + "foreach v in a\nendfor\n" + ends);
    EXPECT_FALSE(each.ok());
    EXPECT_EQ(each.diagnostics, "test.ryx(256) : max nest count exceeded\n");
}

TEST_F(Diagnostics, DeclarationMessages) {
    const DiagCase cases[] = {
        {"global a = 1\nglobal a = 2\n", "test.ryx(2) : WARNING: variable alredy defined\n\n", true},
        {"global a\nglobal a\n", "", true},
        {"const a = 1\nconst a = 2\n", "test.ryx(2) : WARNING: variable name is alredy used\n", true},
        {"local a\n", "test.ryx(1) : can not declare local variable outside of function\n", false},
        {"local v[2] = {: 0}\nx = 1\n", "test.ryx(1) : can not declare local variable outside of function\n",
         false},
        {"const a = b\n", "test.ryx(1) : unknown constant name \"b\" is used\n", false},
        {"global g = 1\nconst a = g\n",
         "test.ryx(2) : variable or function name \"g\" is used in constant expression\n", false},
        {"exconst K = 1\nconst L = K + 1\n", "test.ryx(2) : unknown constant name \"K\" is used\n", false},
        {"global a[] = {'x' : 1}\n", "test.ryx(1) : integer constant should be specified as elements number\n",
         false},
    };
    for (const DiagCase& d : cases) check(this, compile(d.source), d);
}

TEST_F(Diagnostics, ParserStackOverflow) {
    // deep nesting fills the parse stack: reported, never a crash
    std::string deep = "x = " + std::string(12000, '(') + "1" + std::string(12000, ')') + "\n";
    Compiled& c = compile(deep);
    EXPECT_FALSE(c.ok());
    EXPECT_NE(c.diagnostics.find("parser stack overflow"), std::string::npos);
}

// A book's libraries plus one statement-only primitive "proc" (kind 2).
class WithProc : public ox::PrimitiveResolver {
public:
    // Lookups not answered here are delegated to the book's own BookPrimitiveResolver.
    explicit WithProc(ox::Book* book) : base_(book) {}
    ox::PrimitiveInfo find(std::string_view name) override {
        if (name == "proc") return {2, 0, -1, 1};
        return base_.find(name);
    }
    ox::PrimitiveInfo find_in(int library, std::string_view name) override { return base_.find_in(library, name); }
    std::string primitive_name(int library, int function) override {
        // Library 1, function 0 is named "proc". Every other pair is named by the book's resolver.
        return library == 1 && function == 0 ? "proc" : base_.primitive_name(library, function);
    }

private:
    ox::BookPrimitiveResolver base_;
};

TEST_F(Diagnostics, StatementPrimitives) {
    struct {
        const char* source;
        bool ok;
    } cases[] = {
        {"proc 1, 2\n", true},
        {"proc(1)\n", true},      // the parentheses belong to the argument
        {"proc(1, 2)\n", false},  // no call form
        {"x = proc(1)\n", false}, // not in an expression
        {"exit 1 x = 2\n", false},
    };
    for (auto& c : cases) {
        // Each case builds and frees its own book outside units_, and uses the WithProc resolver
        // through unit.primitives.
        ox::Book* book = ox::book_new("p.ryb");
        WithProc prims(book);
        ox::SourceUnit unit;
        unit.book = book;
        unit.source_name = "p.ryx";
        unit.text = c.source;
        unit.primitives = &prims;
        // Only the result is checked; the diagnostics still go to log_ but are not compared.
        EXPECT_EQ(ox::compile_source(unit) == ox::CompileStatus::Ok, c.ok) << c.source;
        ox::book_free(book);
    }
}

TEST_F(Diagnostics, QuietBelowLevelOne) {
    // This overrides SetUp's level 1 for this test only, since each SetUp sets level 1 again.
    ox::set_trace_level(0);
    Compiled& c = compile("x = y\nbreak\n");
    EXPECT_EQ(c.diagnostics, "");
    EXPECT_FALSE(c.ok());  // the failure flag is set whatever the level
}

}  // namespace
}  // namespace oxtest
