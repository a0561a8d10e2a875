// Queries through the library's rows: sources, layouts, fetching, ordering,
// ROWID bounds and positions, status codes and lines.
//
// The stand-in host has no expression compiler, so each test tells a fake
// one which texts it knows and what they evaluate to. A text the library
// asks for that is not in the table does not compile: that also checks the
// exact rewriting of names into RLINE references.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "harness.h"
#include "support/test_files.h"

using oxtest::Arg;
using oxtest::Host;
using oxtest::Outcome;

namespace {

using Fn = std::function<Value*()>;

// A table-driven expression compiler is installed into the host's library context. Compiling looks
// up the exact text in exprs, so if the library builds a different text (for example a name not
// rewritten to the expected RLINE reference), compiling fails and the text is recorded in unknown.
class Sql : public ::testing::Test {
protected:
    void SetUp() override {
        // The callbacks capture nothing, so they reach the running fixture only through current,
        // which TearDown clears.
        current = this;
        LibContext* c = h.context();
        c->compile_expr = [](LibContext*, const char* text) -> void* {
            auto it = current->exprs.find(text);
            // A null handle is a failed compile; ComputedItemsWhereAndAliases relies on this to
            // make a query fail with status 1.
            if (it == current->exprs.end()) {
                current->unknown.push_back(text);
                return nullptr;
            }
            // Every handle is a heap copy of the table's function, so later changes to exprs leave
            // compiled handles unchanged; live counts handles not yet freed.
            ++current->live;
            return new Fn(it->second);
        };
        c->run_expr = [](LibContext*, void* handle) { return (*static_cast<Fn*>(handle))(); };
        // Each free lowers live by one, so a handle freed twice shows up as a negative count in
        // TearDown.
        c->free_expr = [](LibContext*, void* handle) {
            --current->live;
            delete static_cast<Fn*>(handle);
            return 0;
        };
        // eval compiles, runs once and frees, so it leaves live unchanged; an unknown text gives
        // null.
        c->eval = [](LibContext* ctx, const char* text) -> Value* {
            void* handle = ctx->compile_expr(ctx, text);
            if (!handle) return nullptr;
            Value* v = ctx->run_expr(ctx, handle);
            ctx->free_expr(ctx, handle);
            return v;
        };
    }
    void TearDown() override {
        // Closing first lets the library free the expressions an open query still holds; only
        // after that must live be back to 0.
        h.call("xclose");
        EXPECT_EQ(live, 0) << "compiled expressions left unfreed";
        current = nullptr;
    }

    // The value of a call made while the query's FROM is evaluated.
    void from(const std::string& text, const char* fn, std::vector<Arg> args) {
        // The key is the FROM text in upper case: "select * from f" looks up "F". Evaluating it
        // calls the source function with the fixed arguments, as the library does while running
        // FROM.
        exprs[text] = [this, fn, args] { return h.call(fn, args).result; };
    }
    void expr(const std::string& text, Fn f) { exprs[text] = std::move(f); }
    // Boolean arguments become 1 or 0 through the double parameter.
    Value* num(double d) { return h.make(Arg(d)); }
    // RLINE holds the current row's columns by item index, which is what rewritten names refer to.
    std::string rline(int k) { return h.read_var("RLINE", {k}).text(); }

    // Rows as "a|b;c|d;", keys in item order; "<int N>" when not an array.
    static std::string rows(const Outcome& o) {
        // A fetch past the last row gives a plain number, shown as "<int 0>".
        if (!o.is_array()) return "<int " + o.text() + ">";
        std::string s;
        for (Value* row : o.result->elems) {
            for (size_t k = 0; k < row->elems.size(); ++k) s += (k ? "|" : "") + oxtest::value_text(row->elems[k]);
            s += ";";
        }
        return s;
    }
    static std::string keys(const Outcome& o) {
        std::string s;
        // Column names come from the first row's keys; no rows gives an empty string.
        if (o.is_array() && !o.result->elems.empty())
            for (const std::string& k : o.result->elems[0]->keys) s += k + ",";
        return s;
    }
    std::string write(const std::string& name, const std::string& content) {
        oxtest::write_file(dir.file(name), content);
        return dir.file(name);
    }

    static inline Sql* current = nullptr;
    Host h;
    oxtest::ScratchDir dir;
    // Keys are exact expression texts as the library passes them to compile_expr.
    std::map<std::string, Fn> exprs;
    std::vector<std::string> unknown;
    // Net count of compiled, not yet freed handles.
    int live = 0;
};

// Before any xsql, calling a source directly is refused with status 10. The expected line pads the
// function name to 10 columns, so "fileread" (8 bytes) gets 2 spaces. The position calls refuse
// with 10 too, and xfetch reports status 3, a read error with an empty result; xclose still gives
// "1".
TEST_F(Sql, SourcesAndPositionsWithoutAQueryAreRefused) {
    for (const char* fn : {"fileread", "directory", "array"}) {
        Outcome o = h.call(fn, {"x", "y"});
        EXPECT_EQ(o.status, 10) << fn;
        EXPECT_EQ(o.text(), "10") << fn;
        EXPECT_EQ(o.line, std::string(fn) + std::string(10 - std::strlen(fn), ' ') + "[E= 10]ERROR code = 10 ,R=\"10\"");
        EXPECT_EQ(o.level, 2);
    }
    Outcome seek = h.call("xfseek", {0});
    EXPECT_EQ(seek.status, 10);
    EXPECT_EQ(seek.text(), "0");
    Outcome pos = h.call("xfposition");
    EXPECT_EQ(pos.status, 10);
    EXPECT_EQ(pos.text(), "-1");

    Outcome fetch = h.call("xfetch");
    EXPECT_EQ(fetch.status, 3);
    EXPECT_EQ(fetch.text(), "");
    EXPECT_EQ(fetch.line, "xfetch    [E=  3]file read error ,R=\"\"");
    EXPECT_EQ(h.call("xclose").text(), "1");
}

// A valid format gives status 0 with result "1"; an invalid one status 1 and "0". After the first
// two numbers come name and layout pairs, where a layout is a separator string or a positive
// width, as in {2, 5, "a", ",", "b", 4}.
TEST_F(Sql, FileFormatArguments) {
    struct Case {
        std::vector<Arg> args;
        int status;
        const char* result;
    } cases[] = {
        {{}, 1, "0"},
        {{1}, 1, "0"},
        {{1, 0}, 0, "1"},
        {{2, 5, "a", ",", "b", 4}, 0, "1"},
        {{1, 0, "a"}, 1, "0"},          // a name without its layout
        {{1, 0, "a", 0}, 1, "0"},       // widths start at 1
        {{1, 0, "a", -3}, 1, "0"},
        {{1, 0, "a", ""}, 1, "0"},      // no separator
        {{1, 0, "a", 2000000}, 1, "0"}, // wider than any record
    };
    for (const Case& c : cases) {
        Outcome o = h.call("fformat", c.args);
        EXPECT_EQ(o.status, c.status) << o.line;
        EXPECT_EQ(o.text(), c.result) << o.line;
    }
    // fileformat takes the same arguments as fformat.
    EXPECT_EQ(h.call("fileformat", {1, 0, "a", ","}).status, 0);
}

// Each case writes its own file, sets the layout and selects every column; the first fetch returns
// all rows and the second finds the end.
TEST_F(Sql, DataFileLayouts) {
    struct Case {
        std::string content;
        std::vector<Arg> layout;  // fformat arguments
        const char* rows;
    } cases[] = {
        // separated fields; missing ones are empty, the rest of the line is skipped
        {"a,b,c\nd\ne,f,g,h\n", {1, 0, "x", ",", "y", ",", "z", ","}, "a|b|c;d||;e|f|g;"},
        // fixed widths, cut at the line end; CR LF and a last line without LF
        {"abcdef\r\nxy\r\nlast", {1, 0, "x", 2, "y", 3}, "ab|cde;xy|;la|st;"},
        // escapes are decoded only where the layout asks
        {"a\\tb;c\\nd\n", {1, 0, "x", ";\\", "y", ";"}, "a\tb|c\\nd;"},
        // first and last line to read
        {"h1\nh2\n1\n2\n3\n4\n", {3, 5, "x", ","}, "1;2;3;"},
        {"h1\n1\n2\n", {2, 1, "x", ","}, "1;2;"},
        // a zero byte ends the field's text; empty lines give empty rows
        {std::string("a\0b,c\n\nz\n", 9), {1, 0, "x", ",", "y", ","}, "a|c;|;z|;"},
    };
    int n = 0;
    for (Case& c : cases) {
        std::string path = write("d" + std::to_string(n++) + ".txt", c.content);
        ASSERT_EQ(h.call("fformat", c.layout).status, 0);
        from("F", "fileread", {path});
        Outcome q = h.call("xsql", {"select * from f"});
        // The last unknown text shows what the library asked to compile when FROM did not match.
        ASSERT_EQ(q.status, 0) << q.line << (unknown.empty() ? "" : unknown.back());
        EXPECT_EQ(q.text(), "1");
        EXPECT_EQ(rows(h.call("xfetch")), c.rows) << path;
        EXPECT_EQ(rows(h.call("xfetch")), "<int 0>");
    }
}

// With no layout set, a missing file and an existing one both fail with 13 and a call without a
// path with 11; DIR passes extra arguments after a directory path and fails with 12. Once a layout
// is set, a missing file fails with 12 too.
TEST_F(Sql, FileReadFailures) {
    from("MISSING", "fileread", {dir.file("none.txt")});
    from("NOLAYOUT", "fileread", {write("d.txt", "x\n")});
    from("NOARG", "fileread", {});
    from("DIR", "fileread", {dir.path(), "a", ","});
    struct Case {
        const char* from;
        int status;
    } cases[] = {{"MISSING", 13}, {"NOLAYOUT", 13}, {"NOARG", 11}, {"DIR", 12}};
    for (const Case& c : cases) {
        Outcome o = h.call("xsql", {std::string("select a from ") + c.from});
        EXPECT_EQ(o.status, c.status) << c.from;
        EXPECT_EQ(o.line, "xsql      [E= " + std::to_string(c.status) + "]ERROR code = " + std::to_string(c.status) +
                              " ,R=\"0\"");
        // A failed xsql leaves no query open, so fetching reports a read error.
        EXPECT_EQ(h.call("xfetch").status, 3) << "a failed query is not left open";
    }
    ASSERT_EQ(h.call("fformat", {1, 0, "a", ","}).status, 0);
    EXPECT_EQ(h.call("xsql", {"select a from missing"}).status, 12);
}

TEST_F(Sql, ComputedItemsWhereAndAliases) {
    Value* a = h.array({"x", "y", "x"});
    Value* b = h.array({"1", "2", "3"});
    // Both arrays have three entries, so the source yields three rows.
    from("ARRAY('A', A, 'B', B)", "array", {"a", a, "b", b});
    // A&B stands first: it is item 0; B is item 1 and A becomes hidden item 2.
    expr("RLINE[2]&RLINE[1]", [&] { return h.make(Arg(rline(2) + rline(1))); });
    expr("RLINE[2] EQ 'x'", [&] { return num(rline(2) == "x"); });
    // Rows 0 and 2 have A equal to 'x', so concatenation gives "x1" and "x3" beside B.
    Outcome q = h.call("xsql", {"select a&b, b val from array('A', a, 'B', b) where a eq 'x'"});
    ASSERT_EQ(q.status, 0) << q.line << (unknown.empty() ? "" : unknown.back());
    Outcome rows_out = h.call("xfetch");
    // The unaliased computed item gets a generated name, while the aliased one takes its alias in
    // upper case.
    EXPECT_EQ(keys(rows_out), "ERROR_COLUMN_NAME_0,VAL,");
    EXPECT_EQ(rows(rows_out), "x1|1;x3|3;");

    // A text that does not compile fails the query at once.
    Outcome bad = h.call("xsql", {"select a from array('A', a, 'B', b) where a >"});
    // "a >" is not in the table, so compiling the WHERE text fails with status 1 and nothing is
    // left to fetch.
    EXPECT_EQ(bad.status, 1);
    EXPECT_EQ(h.call("xfetch").status, 3);
}

TEST_F(Sql, OrderByNumbersAndBytes) {
    Value* n = h.array({"10", "9", "100", "9"});
    Value* t = h.array({"a", "b", "c", "d"});
    from("ARRAY('N', N, 'T', T)", "array", {"n", n, "t", t});
    struct Case {
        const char* order;
        const char* rows;
    } cases[] = {
        {"order by n num", "9|b;9|d;10|a;100|c;"},
        {"order by n", "10|a;100|c;9|b;9|d;"},
        {"order by n num desc, t desc", "100|c;10|a;9|d;9|b;"},
        {"order by missing", "10|a;9|b;100|c;9|d;"},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(h.call("xsql", {std::string("select n, t from array('N', n, 'T', t) ") + c.order}).status, 0);
        EXPECT_EQ(rows(h.call("xfetch")), c.rows) << c.order;
    }
    // Sorting by a hidden column, handed out in pieces and by column.
    ASSERT_EQ(h.call("xsql", {"select t from array('N', n, 'T', t) order by n num desc"}).status, 0);
    EXPECT_EQ(rows(h.call("xfetch", {1})), "c;");
    Outcome col = h.call("xfetch", {2, 1});
    ASSERT_TRUE(col.is_array());
    ASSERT_EQ(col.result->keys, std::vector<std::string>{"T"});
    ASSERT_EQ(col.result->elems[0]->elems.size(), 2u);
    EXPECT_EQ(oxtest::value_text(col.result->elems[0]->elems[1]), "b");
    EXPECT_EQ(rows(h.call("xfetch", {5})), "d;");
    EXPECT_EQ(rows(h.call("xfetch")), "<int 0>");
    // A negative count is refused with status 1.
    EXPECT_EQ(h.call("xfetch", {-1}).status, 1);
}

// Each line is 4 bytes, so ROWID, the row's byte offset, runs 0, 4, 8, 12, 16. Only the bound
// texts 4, 8 and 12 are registered, so ROWID itself is never compiled as an expression; "12 >=
// rowid" is read as rowid <= 12.
TEST_F(Sql, RowidBoundsAndPositions) {
    // rows start at offsets 0, 4, 8, 12, 16
    std::string path = write("d.txt", "r0,\nr1,\nr2,\nr3,\nr4,\n");
    ASSERT_EQ(h.call("fformat", {1, 0, "v", ","}).status, 0);
    from("F", "fileread", {path});
    for (int n : {4, 8, 12}) expr(std::to_string(n), [this, n] { return num(n); });
    struct Case {
        const char* where;
        const char* rows;
    } cases[] = {
        {"rowid >= 4", "r1|4;r2|8;r3|12;r4|16;"},
        {"rowid > 4", "r2|8;r3|12;r4|16;"},
        {"rowid >= 4 and rowid < 12", "r1|4;r2|8;"},
        {"12 >= rowid and 4 < rowid", "r2|8;r3|12;"},
        {"rowid == 8", "r2|8;"},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(h.call("xsql", {std::string("select v, rowid from f where ") + c.where}).status, 0) << c.where;
        EXPECT_EQ(rows(h.call("xfetch")), c.rows) << c.where;
    }
    // An alias ROWID shows the row's offset too.
    ASSERT_EQ(h.call("xsql", {"select v, 0 rowid from f"}).status, 0);
    EXPECT_EQ(rows(h.call("xfetch", {2})), "r0|0;r1|4;");
    // After two rows the position is 8, the offset of the next row; xfseek to 4 answers "1" and
    // the next fetch starts at r1.
    EXPECT_EQ(h.call("xfposition").text(), "8");
    EXPECT_EQ(h.call("xfseek", {4}).text(), "1");
    EXPECT_EQ(rows(h.call("xfetch", {1})), "r1|4;");
    EXPECT_EQ(rows(h.call("xfetch")), "r2|8;r3|12;r4|16;");
    // 20 is the file size, the position once every row has been read.
    EXPECT_EQ(h.call("xfposition").text(), "20");
    EXPECT_EQ(h.call("xfseek", {0}).status, 0);  // a query read to the end can be read again
    EXPECT_EQ(rows(h.call("xfetch", {1})), "r0|0;");
    // A negative offset gives status 7; a missing argument gives 11 with result "0".
    EXPECT_EQ(h.call("xfseek", {-1}).status, 7);
    Outcome missing = h.call("xfseek");
    EXPECT_EQ(missing.status, 11);
    EXPECT_EQ(missing.line, "xfseek    [E= 11]ERROR code = 11 ,R=\"0\"");
}

// The layout's first line is 2, so "head" is skipped; seeking back to 0 must still skip it.
TEST_F(Sql, SkipCountHoldsAfterPositioning) {
    std::string path = write("d.txt", "head\nr1\nr2\n");
    ASSERT_EQ(h.call("fformat", {2, 0, "v", ","}).status, 0);
    from("F", "fileread", {path});
    ASSERT_EQ(h.call("xsql", {"select v from f"}).status, 0);
    EXPECT_EQ(h.call("xfseek", {0}).status, 0);
    EXPECT_EQ(rows(h.call("xfetch")), "r1;r2;");
}

TEST_F(Sql, OverlongRecordEndsTheRowsWithAReadError) {
    // 2 << 20 is 2 MiB of 'x' in one line, which must exceed the longest record the library reads;
    // rows before it come out, later ones never do.
    std::string path = write("d.txt", "a\nb\n" + std::string(2 << 20, 'x') + "\nc\n");
    ASSERT_EQ(h.call("fformat", {1, 0, "v", 1}).status, 0);
    from("F", "fileread", {path});
    ASSERT_EQ(h.call("xsql", {"select v from f"}).status, 0);
    EXPECT_EQ(rows(h.call("xfetch")), "a;b;");  // what was read is handed out
    Outcome after = h.call("xfetch");
    EXPECT_EQ(after.status, 3);
    EXPECT_EQ(after.text(), "0");
    // With ORDER BY no partial order is handed out.
    ASSERT_EQ(h.call("xsql", {"select v from f order by v"}).status, 0);
    // ORDER BY has to read every row before handing any out, so the long record fails the first
    // fetch.
    EXPECT_EQ(h.call("xfetch").status, 3);
}

// The listing is expected in name order, hidden files included: a file's attr is empty and the
// directory's is "d". A trailing backslash lists the same as no slash. The WHERE key has name as
// item 0, which also holds for the dated query.
TEST_F(Sql, DirectoryListing) {
    write("b.txt", "123");
    write("a.txt", "");
    write(".hidden", "x");
    ASSERT_EQ(::mkdir(dir.file("sub").c_str(), 0755), 0);
    from("D", "directory", {dir.path()});
    from("DSLASH", "directory", {dir.path() + "\\"});
    from("DNAMES", "directory", {dir.path() + "/", 1});
    from("DMISSING", "directory", {dir.file("none")});
    expr("RLINE[0] NE '.' AND RLINE[0] NE '..'", [&] { return num(rline(0) != "." && rline(0) != ".."); });

    for (const char* source : {"d", "dslash"}) {
        std::string q = std::string("select name, size, attr from ") + source + " where name ne '.' and name ne '..'";
        ASSERT_EQ(h.call("xsql", {q}).status, 0) << source;
        std::string listed = rows(h.call("xfetch"));
        const std::string files = ".hidden|1|;a.txt|0|;b.txt|3|;sub|";  // a directory's size depends on the file system
        EXPECT_EQ(listed.substr(0, files.size()), files) << source;
        EXPECT_EQ(listed.substr(listed.size() - 3), "|d;") << source;
    }
    ASSERT_EQ(h.call("xsql", {"select name, date, time, attr from d where name ne '.' and name ne '..'"}).status, 0);
    Outcome dated = h.call("xfetch", {1});
    ASSERT_TRUE(dated.is_array());
    // The date column has 8 characters and the time column 6.
    EXPECT_EQ(oxtest::value_text(dated.result->elems[0]->elems[1]).size(), 8u);
    EXPECT_EQ(oxtest::value_text(dated.result->elems[0]->elems[2]).size(), 6u);

    ASSERT_EQ(h.call("xsql", {"select name, size, attr from dnames"}).status, 0);
    // With a second argument 1 only names come out, sizes and attrs empty, and ".", ".." and
    // .hidden do not appear.
    EXPECT_EQ(rows(h.call("xfetch")), "a.txt||;b.txt||;sub||;");
    EXPECT_EQ(h.call("xsql", {"select name from dmissing"}).status, 12);
}

TEST_F(Sql, SelectStarShowsEverySourceColumn) {
    from("ARRAY('A', A, 'B', B)", "array", {"a", h.array({"1", "2"}), "b", h.array({"x"})});
    ASSERT_EQ(h.call("xsql", {"select * from array('A', a, 'B', b)"}).status, 0);
    Outcome o = h.call("xfetch");
    EXPECT_EQ(keys(o), "A,B,");
    // Column B has one entry, so row 2 shows it empty.
    EXPECT_EQ(rows(o), "1|x;2|;");  // a shorter array leaves its column empty
}

// The first query closes itself from WHERE while the first row is tested, so the fetch ends at
// once and the next one finds no query. An xfetch inside an item is refused and yields 0.
TEST_F(Sql, ExpressionsThatEndTheQueryOrFetchAgain) {
    from("ARRAY('A', A)", "array", {"a", h.array({"1", "2", "3"})});
    expr("XCLOSE()", [&] { return h.call("xclose").result; });
    expr("XFETCH()", [&] { return h.call("xfetch").result; });
    expr("ARRAY('B', RLINE[0])", [&] { return h.call("array", {"b", h.array({"1"})}).result; });

    ASSERT_EQ(h.call("xsql", {"select a from array('A', a) where xclose()"}).status, 0);
    EXPECT_EQ(rows(h.call("xfetch")), "<int 0>");
    EXPECT_EQ(h.call("xfetch").status, 3);

    ASSERT_EQ(h.call("xsql", {"select a, xfetch() f from array('A', a)"}).status, 0);
    EXPECT_EQ(rows(h.call("xfetch", {1})), "1|0;");  // the inner fetch is refused

    // A source called from WHERE, not from FROM, has nothing to register into.
    ASSERT_EQ(h.call("xsql", {"select a from array('A', a) where array('B', a)"}).status, 0);
    // array called from WHERE is refused with 10, as in the first test, and that nonzero result
    // keeps every row.
    EXPECT_EQ(rows(h.call("xfetch")), "1;2;3;");  // its result 10 counts as true
}

TEST_F(Sql, StatementFormAndMissingState) {
    from("ARRAY('A', A)", "array", {"a", h.array({"1"})});
    // The statement form passes the whole query text as one raw value and must parse the same way
    // as a call.
    Outcome o = h.raw("xsql", OX_KIND_RAW_SEMI, {h.make(Arg("SELECT a FROM array('A', a)"))});
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(rows(h.call("xfetch")), "1;");
    // xsql with no text fails with 1, as do texts that do not parse.
    EXPECT_EQ(h.call("xsql").status, 1);
    for (const char* text : {"select a from", "select a from array('A', a) order", "select 'a from x"})
        EXPECT_EQ(h.call("xsql", {text}).status, 1) << text;
}

}  // namespace
