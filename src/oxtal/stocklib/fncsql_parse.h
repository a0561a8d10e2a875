// fncsql_parse.h - the text side of a query: splitting "SELECT ... FROM ...
// WHERE ... ORDER BY ..." into its clauses, the select items with their
// aliases, the ORDER keys and the ROWID bounds, and rewriting column names
// into RLINE references.
//
// The query language has no evaluator of its own: FROM, computed items and
// WHERE stay script expressions that the interpreter compiles. This unit only
// cuts and rewrites texts, so it depends on nothing but the standard library
// and can be exercised directly by tests and the fuzzer.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace ox::stock::sql {

// Deepest bracket nesting a query may use. The scanner itself is flat; the
// bound keeps hostile texts from reaching the expression compiler at all.
constexpr int kMaxNesting = 200;

// Longest query text accepted.
constexpr size_t kMaxQueryText = size_t{1} << 20;

enum class CmpOp { Lt, Le, Gt, Ge, Eq };

struct SelectItem {
    std::string expr;
    std::string alias;  // empty when none was written
};

struct OrderKey {
    std::string name;
    bool descending = false;
    bool numeric = false;
};

// A comparison of ROWID taken out of WHERE, read as "ROWID op operand".
struct RowidTerm {
    CmpOp op;
    std::string operand;
};

struct QueryText {
    std::vector<SelectItem> items;
    std::string from;
    std::string where;  // empty: no WHERE (or only ROWID bounds)
    std::vector<OrderKey> order;
    std::vector<RowidTerm> rowid;
};

// Parses a query text. On failure returns false and says why in *why.
bool parse_query(std::string_view text, QueryText& out, std::string* why);

// A letter or "_", then letters, digits and "_".
bool is_name(std::string_view s);

// Replaces every name outside quotes for which index_of gives k >= 0 by
// "RLINE[k]". Names called as functions (followed by "(") and the word
// operators are left alone.
std::string rewrite_names(std::string_view expr, const std::function<int(std::string_view)>& index_of);

}  // namespace ox::stock::sql
