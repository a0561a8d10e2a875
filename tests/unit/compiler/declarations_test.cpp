// Declarations: globals with their initial values, constants folded at
// compile time, exported names, program arguments and `require`.
#include "compiler_fixture.h"

#include "vm/globals.h"

namespace oxtest {
namespace {

// The helpers read the initial values the compiler attached to globals, by name.
class Declarations : public CompilerTest {
protected:
    // The initial value attached to global `name`, or null.
    const ox::InitNode* init_of(Compiled& c, const char* name, bool exported = false) {
        // A name the compiler never saw has no id, and therefore no global.
        int32_t id = name_find_text(c.book, name);
        if (id < 0) return nullptr;
        // Exported names are found only with GlobalSysvarBit or-ed into the id. So exconst K is
        // found with exported set and missing without it.
        int32_t g = ox::global_find(c.book, uint32_t(id) | (exported ? ox::GlobalSysvarBit : 0));
        return g < 0 ? nullptr : ox::init_find(c.book, g);
    }
    std::string text_of(Compiled& c, const ox::InitNode* n) {
        return ox::string_text(c.book, n->str) ? ox::string_text(c.book, n->str) : "<none>";
    }
};

TEST_F(Declarations, ConstantFolding) {
    // Traced folds: 7/2 is integer division, giving 3, while 7.0/2 gives 3.5. & concatenates, so
    // 'ab' & 1 is "ab1". '1.5'+1 gives 2.5, '2'*3 gives 6, and H reuses A for 3+1=4.
    Compiled& c = compile("const A = 7 / 2, B = 7.0 / 2, C = 'ab' & 1, D = 7 % 2.5\n"
                          "const E = -(2 + 3) * 2, F = '1.5' + 1, G = '2' * 3, H = A + 1\n"
                          "const I = 2147483647 + 1, J = 5 / 0\n");
    ASSERT_TRUE(c.ok()) << c.diagnostics;
    struct {
        const char* name;
        uint32_t kind;
        double value;
    } numbers[] = {
        {"A", ox::INIT_INT, 3}, {"B", ox::INIT_DOUBLE, 3.5}, {"D", ox::INIT_INT, 1},
        {"E", ox::INIT_INT, -10}, {"F", ox::INIT_DOUBLE, 2.5}, {"G", ox::INIT_INT, 6},
        {"H", ox::INIT_INT, 4},
        // beyond the integer range the value is kept as a double, never wrapped
        {"I", ox::INIT_DOUBLE, 2147483648.0},
        // division by a zero constant folds to 0 like the run-time division
        {"J", ox::INIT_INT, 0},
    };
    for (auto& n : numbers) {
        const ox::InitNode* v = init_of(c, n.name);
        ASSERT_NE(v, nullptr) << n.name;
        // Every folded constant carries InitConstBit. The GlobalInitialValues test checks that a
        // global's value does not.
        EXPECT_TRUE(v->type & ox::InitConstBit) << n.name;
        ASSERT_EQ(ox::init_kind(v), n.kind) << n.name;
        // The test compares the int or double member according to the expected kind.
        EXPECT_EQ(n.kind == ox::INIT_INT ? double(v->i) : v->d, n.value) << n.name;
    }
    const ox::InitNode* text = init_of(c, "C");
    ASSERT_NE(text, nullptr);
    ASSERT_EQ(ox::init_kind(text), ox::INIT_STRING);
    EXPECT_EQ(text_of(c, text), "ab1");
}

TEST_F(Declarations, ArrayOperandsDoNotFold) {
    // The compile still succeeds, and X still becomes a global, but it gets no initial value.
    Compiled& c = compile("const X = {1, 2} + 1\n");
    EXPECT_TRUE(c.ok()) << c.diagnostics;
    EXPECT_GE(ox::global_find(c.book, uint32_t(name_find_text(c.book, "X"))), 0);
    EXPECT_EQ(init_of(c, "X"), nullptr);
}

TEST_F(Declarations, GlobalInitialValues) {
    // Traced forms: a[3] is a fill of 3 nils and b[] a two-element list. d[2] = {: 'x'} fills 2
    // slots with 'x', and i[] = {4 : 0} fills 4. f without a value gets no init node.
    Compiled& c = compile("global a[3], b[] = {1, 2}, c[], d[2] = {: 'x'}, e = 5, f\n"
                          "global h[] = {'k' => 1, 'l' => 2}, i[] = {4 : 0}, j[-2]\n");
    ASSERT_TRUE(c.ok()) << c.diagnostics;
    const ox::InitNode* a = init_of(c, "a");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(ox::init_kind(a), ox::INIT_FILL);
    EXPECT_EQ(a->count, 3);
    EXPECT_EQ(ox::init_kind(a->element), ox::INIT_NIL);
    const ox::InitNode* b = init_of(c, "b");
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(ox::init_kind(b), ox::INIT_LIST);
    EXPECT_EQ(b->count, 2);
    EXPECT_EQ(b->element->i, 1);
    EXPECT_EQ(b->element->next->i, 2);
    EXPECT_FALSE(b->type & ox::InitConstBit);  // a global's value is no named constant
    const ox::InitNode* cc = init_of(c, "c");
    ASSERT_NE(cc, nullptr);
    // Empty brackets without values still record a count of 1.
    EXPECT_EQ(cc->count, 1);
    const ox::InitNode* d = init_of(c, "d");
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->count, 2);
    EXPECT_EQ(text_of(c, d->element), "x");
    EXPECT_EQ(init_of(c, "e")->i, 5);
    EXPECT_EQ(init_of(c, "f"), nullptr);
    const ox::InitNode* h = init_of(c, "h");
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->count, 2);
    // In a keyed entry the key is the INIT_KEYED node's element ("k"), and the value is the key's
    // next node (1).
    EXPECT_EQ(ox::init_kind(h->element), ox::INIT_KEYED);
    EXPECT_EQ(text_of(c, h->element->element), "k");
    EXPECT_EQ(h->element->element->next->i, 1);
    const ox::InitNode* i = init_of(c, "i");
    ASSERT_NE(i, nullptr);
    EXPECT_EQ(ox::init_kind(i), ox::INIT_FILL);
    EXPECT_EQ(i->count, 4);
    // a negative size gives an empty array
    EXPECT_EQ(init_of(c, "j")->count, 0);
}

TEST_F(Declarations, ExportedNames) {
    Compiled& c = compile("exglobal shared = 1\nexconst K = 2\nglobal plain\n");
    ASSERT_TRUE(c.ok()) << c.diagnostics;
    EXPECT_NE(init_of(c, "shared", true), nullptr);
    EXPECT_NE(init_of(c, "K", true), nullptr);
    EXPECT_EQ(init_of(c, "K", false), nullptr);
    // the mark ends with its statement
    int32_t plain = name_find_text(c.book, "plain");
    EXPECT_GE(ox::global_find(c.book, uint32_t(plain)), 0);
    // reading an exported global resolves to it (no unknown-name warning)
    Compiled& d = compile("exglobal s\nx = s\n");
    // Empty diagnostics prove that reading s raised no unknown-name warning.
    EXPECT_EQ(d.diagnostics, "");
}

TEST_F(Declarations, ProgramArguments) {
    // The second arguments statement is ignored, so z becomes neither a parameter nor a global.
    Compiled& c = compile("arguments a, b\narguments (z)\nx = a & b\n");
    ASSERT_TRUE(c.ok()) << c.diagnostics;
    // Parameters are kept in declaration order, a first.
    ASSERT_EQ(c.book->main.params.count, 2);
    EXPECT_EQ(c.book->main.params.items[0].name, name_find_text(c.book, "a"));
    EXPECT_EQ(c.book->main.params.items[1].name, name_find_text(c.book, "b"));
    EXPECT_EQ(name_find_text(c.book, "z") >= 0 &&
                  ox::global_find(c.book, uint32_t(name_find_text(c.book, "z"))) >= 0,
              false);
}

TEST_F(Declarations, OptionAndRequire) {
    Compiled& c = compile("option permanent\n");
    ASSERT_TRUE(c.ok());
    EXPECT_EQ(c.book->permanent, 1);
    // a library that cannot be found is reported and not added
    Compiled& d = compile("require 'no_such_library_here.olb'\n");
    EXPECT_TRUE(d.ok());
    // The missing library leaves only the two built-in entries, CORE and the default library.
    EXPECT_EQ(d.book->libraries.count, 2);
    EXPECT_NE(d.diagnostics.find("WARNING: library \"no_such_library_here.olb\" not found"), std::string::npos);
}

TEST_F(Declarations, ImplicitDeclarations) {
    // x = 1 at top level declares a global; inside a function a local
    Compiled& c = compile("x = 1\nfunction f()\ny = 2\nendfunction\n");
    ASSERT_TRUE(c.ok());
    EXPECT_GE(ox::global_find(c.book, uint32_t(name_find_text(c.book, "x"))), 0);
    EXPECT_LT(ox::global_find(c.book, uint32_t(name_find_text(c.book, "y"))), 0);
    ASSERT_EQ(c.book->functions.count, 1);
    // In f, which has no parameters, the implicitly declared y is expected at local slot 1.
    EXPECT_EQ(ox::local_slot(c.book->functions.items[0], name_find_text(c.book, "y")), 1);
}

// Names an expression assigns become variables of the running program.
struct RecordingScope : ox::EvalScope {
    std::vector<std::string> calls;
    void declare_global(ox::Book* book, int32_t name) override {
        calls.push_back(std::string("global ") + ox::name_text(&book->names, name));
    }
    void declare_local(ox::Book* book, int32_t name) override {
        calls.push_back(std::string("local ") + ox::name_text(&book->names, name));
    }
};

TEST_F(Declarations, ExpressionScope) {
    Compiled& prog = compile("function f(p)\nq = 1\nendfunction\n");
    ASSERT_TRUE(prog.ok());
    ox::FunctionRecord* f = prog.book->functions.items[0];
    RecordingScope scope;
    // p is f's parameter (PUSH_ARG 0) and q its local (PUSH_LOCAL 1). The new name r is assigned
    // through PUSH_NAME and ASSIGN_REV and declared as a local. The expression code ends in HALT.
    Compiled& e = compile_expression("p + q + (r = 3)", prog.book, f, &scope);
    ASSERT_TRUE(e.ok()) << e.diagnostics;
    EXPECT_EQ(e.ops(), (std::vector<std::string>{"PUSH_ARG 0", "PUSH_LOCAL 1", "ARITH ADD", "PUSH_INT 3",
                                                 "PUSH_NAME r", "ASSIGN_REV", "ARITH ADD", "HALT"}));
    EXPECT_EQ(scope.calls, (std::vector<std::string>{"local r"}));
    // In main's scope a newly assigned name is declared as a global.
    Compiled& top = compile_expression("s = 1", prog.book, &prog.book->main, &scope);
    ASSERT_TRUE(top.ok());
    EXPECT_EQ(scope.calls.back(), "global s");
    // With a null scope a syntax error still just fails the unit.
    Compiled& bad = compile_expression("1 +", prog.book, nullptr, &scope);
    EXPECT_FALSE(bad.ok());
}

}  // namespace
}  // namespace oxtest
