// Query texts: clauses, items and aliases, ORDER keys, ROWID bounds, name
// rewriting, and texts that must fail.
//
// The library is a module the other tests load at run time; its query text
// unit has no dependencies, so it is compiled into this test directly.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "stocklib/fncsql_parse.h"

namespace {

using namespace ox::stock::sql;

std::string items_of(const QueryText& q) {
    std::string s;
    for (const SelectItem& it : q.items) s += "[" + it.expr + (it.alias.empty() ? "" : "|" + it.alias) + "]";
    return s;
}

std::string order_of(const QueryText& q) {
    std::string s;
    for (const OrderKey& k : q.order) s += "[" + k.name + (k.descending ? " desc" : "") + (k.numeric ? " num" : "") + "]";
    return s;
}

std::string rowid_of(const QueryText& q) {
    static const char* ops[] = {"<", "<=", ">", ">=", "=="};
    std::string s;
    for (const RowidTerm& t : q.rowid) s += std::string("[") + ops[static_cast<int>(t.op)] + " " + t.operand + "]";
    return s;
}

struct Case {
    const char* text;
    const char* items;
    const char* from;
    const char* where;
    const char* order;
    const char* rowid;
};

TEST(SqlParse, ClausesItemsAndKeys) {
    const Case cases[] = {
        {"select a, b x, substr(c, 1, 2) s from array(\"A\", v) where a eq 'x' order by b num desc, a",
         "[A][B|X][SUBSTR(C, 1, 2)|S]", "ARRAY(\"A\", V)", "A EQ 'x'", "[B desc num][A]", ""},
        // clauses in any order, white space of any kind, keywords inside quotes are text
        {"FROM\tf('select from ')\nSELECT 'where x' q  WHERE n eq \"order by\"", "['where x'|Q]",
         "F('select from ')", "N EQ \"order by\"", "", ""},
        // what closes an operand before the alias, and what does not
        {"select \"t\" t, f(x) y, a[1] z, i++ n, j-- m, a + b, a eq b, a as b, a, 7 seven from s",
         "[\"t\"|T][F(X)|Y][A[1]|Z][I++|N][J--|M][A + B][A EQ B][A|B][A][7|SEVEN]", "S", "", "", ""},
        // a keyword glued into a longer word is no keyword
        {"select platform, fromage from s", "[PLATFORM][FROMAGE]", "S", "", "", ""},
        // ORDER key words only count when they contain DESC or NUM
        {"select a from s order by a descending, b numeric asc", "[A]", "S", "", "[A desc][B num]", ""},
        // ROWID bounds among AND terms leave WHERE, mirrored when on the right
        {"select a from s where rowid > 10 and a eq 1 and 5 >= ROWID and rowid == n+1", "[A]", "S", "A EQ 1", "",
         "[> 10][<= 5][== N+1]"},
        {"select a from s where rowid >= 3", "[A]", "S", "", "", "[>= 3]"},
        // under OR, NOT, inside brackets or with != they stay per row
        {"select a from s where rowid > 1 or a", "[A]", "S", "ROWID > 1 OR A", "", ""},
        {"select a from s where not rowid > 1", "[A]", "S", "NOT ROWID > 1", "", ""},
        {"select a from s where (rowid > 1) and a", "[A]", "S", "(ROWID > 1) AND A", "", ""},
        {"select a from s where rowid != 1", "[A]", "S", "ROWID != 1", "", ""},
        {"select a from s where rowid < rowid", "[A]", "S", "ROWID < ROWID", "", ""},
        {"select a from s where 'rowid' < 3", "[A]", "S", "'rowid' < 3", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        QueryText q;
        std::string why;
        ASSERT_TRUE(parse_query(c.text, q, &why)) << why;
        EXPECT_EQ(items_of(q), c.items);
        EXPECT_EQ(q.from, c.from);
        EXPECT_EQ(q.where, c.where);
        EXPECT_EQ(order_of(q), c.order);
        EXPECT_EQ(rowid_of(q), c.rowid);
    }
}

TEST(SqlParse, MalformedTextsFail) {
    const char* bad[] = {
        "",
        "   ",
        "select",
        "select a",
        "select a from",
        "select a from ",
        "select from s",
        "x select a from s",
        "select a,,b from s",
        "select a, from s",
        "select a from s where",
        "select a from s order",
        "select a from s order by",
        "select a from s order by a,",
        "select a from s order a",
        "select (a from s",
        "select a) from s",
        "select a from f(",
        "select a from s where (a",
        "select 'a from s",
        "select a from s where a eq \"x",
        "select a from s from t",
        "select a select b from s",
        "where a eq 1",
    };
    for (const char* text : bad) {
        QueryText q;
        std::string why;
        EXPECT_FALSE(parse_query(text, q, &why)) << text;
        EXPECT_FALSE(why.empty()) << text;
    }
}

// Every cut of a valid query either fails or is itself a complete query; no
// cut reads past the text.
TEST(SqlParse, EveryPrefixIsHandled) {
    const std::string full =
        "SELECT name, size/1024 kb, 'x,y' q FROM directory(\"d\\\\\", 1) WHERE rowid >= 2 AND (kb > 1 OR "
        "name eq 'a') ORDER BY kb NUM DESC, name";
    QueryText q;
    ASSERT_TRUE(parse_query(full, q, nullptr));
    // The first cut that parses has one byte of FROM; cuts inside an open
    // bracket or quote never parse.
    const size_t from_body = full.find("FROM ") + 5;
    const size_t open = full.find('('), close = full.find(", 1)") + 4;
    size_t first = full.size();
    for (size_t n = 0; n < full.size(); ++n) {
        std::string cut = full.substr(0, n);  // its own allocation, so a sanitizer sees any overrun
        bool ok = parse_query(cut, q, nullptr);
        if (ok && first == full.size()) first = n;
        if (n > open && n < close) {
            EXPECT_FALSE(ok) << cut;
        }
    }
    EXPECT_EQ(first, from_body + 1);
}

TEST(SqlParse, NestingIsBounded) {
    std::string deep = "select a from s where " + std::string(100000, '(') + "1" + std::string(100000, ')');
    QueryText q;
    std::string why;
    EXPECT_FALSE(parse_query(deep, q, &why));
    EXPECT_EQ(why, "brackets nested too deep");
    std::string ok = "select a from s where " + std::string(kMaxNesting, '(') + "1" + std::string(kMaxNesting, ')');
    EXPECT_TRUE(parse_query(ok, q, &why)) << why;
}

TEST(SqlParse, RewriteNames) {
    auto index = [](std::string_view n) -> int {
        if (n == "A") return 0;
        if (n == "LENGTH") return 1;
        if (n == "X1F") return 2;
        if (n == "AND") return 3;
        return -1;
    };
    const std::pair<const char*, const char*> cases[] = {
        {"A + B", "RLINE[0] + B"},
        {"A&'A'&\"A\\\"A\"", "RLINE[0]&'A'&\"A\\\"A\""},
        {"LENGTH(A) + LENGTH", "LENGTH(RLINE[0]) + RLINE[1]"},
        {"0X1F + 1E5 + X1F", "0X1F + 1E5 + RLINE[2]"},
        {"A AND A", "RLINE[0] AND RLINE[0]"},
        {"'LIB.RYX'.A + AA + A_", "'LIB.RYX'.A + AA + A_"},
        {"A[A]", "RLINE[0][RLINE[0]]"},
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(rewrite_names(in, index), want) << in;
    EXPECT_TRUE(is_name("_A1"));
    EXPECT_FALSE(is_name("1A"));
    EXPECT_FALSE(is_name("A-B"));
    EXPECT_FALSE(is_name(""));
}

}  // namespace
