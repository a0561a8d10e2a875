// fncsql_parse.cpp - cutting a query text into clauses, items, ORDER keys and
// ROWID bounds, and rewriting column names into RLINE references.
//
// Every scan here is a flat loop over the text; bracket depth is counted, not
// recursed into, and bounded by kMaxNesting.
#include "stocklib/fncsql_parse.h"

#include <algorithm>
#include <array>

namespace ox::stock::sql {

namespace {

bool is_upper(char ch) { return ch >= 'A' && ch <= 'Z'; }
bool is_lower(char ch) { return ch >= 'a' && ch <= 'z'; }
bool is_digit(char ch) { return ch >= '0' && ch <= '9'; }
bool is_letter(char ch) { return is_upper(ch) || is_lower(ch); }
bool is_ident(char ch) { return is_letter(ch) || is_digit(ch) || ch == '_'; }
bool is_space(char ch) { return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r' || ch == '\f' || ch == '\v'; }
bool is_quote(char ch) { return ch == '"' || ch == '\''; }

// Word operators of the language: never taken for a column name or alias.
bool is_word_operator(std::string_view w) {
    // These words are compared against upper-cased text, so "and" or "Like" in a query also counts
    // once mask() has run; a match keeps the word out of aliases, ORDER tails and RLINE rewriting.
    static constexpr std::array<std::string_view, 12> kWords = {"NOT", "AND", "OR",   "EQ",    "NE", "LT",
                                                                "LE",  "GT",  "GE",   "LIKE",  "MATCH", "IN"};
    return std::find(kWords.begin(), kWords.end(), w) != kWords.end();
}

// A text with a flag per byte telling whether it lies inside a quoted text
// (the quotes included). Outside quotes letters are upper case and white
// space is a blank.
struct Masked {
    // Same length as quoted: index i of one always describes index i of the other, which sub()
    // keeps by cutting both at the same place.
    std::string text;
    std::string quoted;  // '\1' for quoted bytes

    size_t size() const { return text.size(); }
    bool q(size_t i) const { return quoted[i] != 0; }
    // Cuts text and flags together so positions in the part still line up with their quote flags;
    // n defaults to the rest of the text.
    Masked sub(size_t pos, size_t n = std::string::npos) const { return {text.substr(pos, n), quoted.substr(pos, n)}; }
};

// Scans quotes the way the language's scanner reads literals: a backslash
// inside quotes takes the next byte with it.
bool mask(std::string_view in, Masked& out, std::string* why) {
    // Starts from a byte-for-byte copy, so the masked text always keeps the input's length and
    // every position found in it is valid in the input too.
    out.text.assign(in);
    out.quoted.assign(in.size(), '\0');
    char open = 0;
    for (size_t i = 0; i < in.size(); ++i) {
        char ch = in[i];
        if (open) {
            out.quoted[i] = 1;
            if (ch == '\\' && i + 1 < in.size()) {
                // The escaped byte is flagged and skipped, so in 'it\'s' the escaped quote does
                // not close the text.
                out.quoted[++i] = 1;
            } else if (ch == open) {
                open = 0;
            }
            continue;
        }
        if (is_quote(ch)) {
            open = ch;
            out.quoted[i] = 1;
        } else if (is_space(ch)) {
            // Every kind of white space becomes one blank, so later scans only need to test for '
            // ' and "SELECT\tA" splits like "SELECT A".
            out.text[i] = ' ';
        } else if (is_lower(ch)) {
            // Upper-casing only outside quotes makes keywords and names case-blind while quoted
            // texts keep their case.
            out.text[i] = static_cast<char>(ch - 'a' + 'A');
        }
    }
    if (open) {
        if (why) *why = "unterminated quoted text";
        return false;
    }
    return true;
}

Masked trim(const Masked& m) {
    // Bytes inside quotes are never trimmed, so a quoted ' ' at either end survives.
    size_t b = 0, e = m.size();
    while (b < e && m.text[b] == ' ' && !m.q(b)) ++b;
    while (e > b && m.text[e - 1] == ' ' && !m.q(e - 1)) --e;
    return m.sub(b, e - b);
}

bool blank(const Masked& m) { return trim(m).size() == 0; }

// Splits at top-level (unquoted, outside brackets) commas. Fails on brackets
// that do not pair up or nest too deep.
bool split_commas(const Masked& m, std::vector<Masked>& parts, std::string* why) {
    // Only unquoted brackets count, and all three kinds share one depth, so "(]" still counts as
    // balanced here.
    int depth = 0;
    size_t start = 0;
    for (size_t i = 0; i < m.size(); ++i) {
        if (m.q(i)) continue;
        char ch = m.text[i];
        if (ch == '(' || ch == '[' || ch == '{') {
            if (++depth > kMaxNesting) {
                if (why) *why = "brackets nested too deep";
                return false;
            }
        } else if (ch == ')' || ch == ']' || ch == '}') {
            // A closer with no opener stops the scan; the depth of -1 is then reported as
            // unbalanced brackets below.
            if (--depth < 0) break;
        } else if (ch == ',' && depth == 0) {
            parts.push_back(trim(m.sub(start, i - start)));
            start = i + 1;
        }
    }
    if (depth != 0) {
        if (why) *why = "unbalanced brackets";
        return false;
    }
    // The last part is always pushed, so a text with no comma gives one part and "A," gives a
    // second, empty part.
    parts.push_back(trim(m.sub(start)));
    return true;
}

bool word_at(const Masked& m, size_t p, std::string_view word) {
    // The word must start outside quotes and stand alone: the bytes before and after may not be
    // name characters, so "BY" does not match inside "BYTES" or "ABY".
    if (p + word.size() > m.size() || m.q(p)) return false;
    if (m.text.compare(p, word.size(), word) != 0) return false;
    if (p > 0 && !m.q(p - 1) && is_ident(m.text[p - 1])) return false;
    size_t e = p + word.size();
    return e == m.size() || m.q(e) || !is_ident(m.text[e]);
}

// The last word of a text (after trimming), empty when it does not end in one.
std::string_view last_word(const Masked& m) {
    // Scans back from the end over unquoted name characters; for "PRICE * QTY" the result is
    // "QTY", for "F(X)" it is empty.
    size_t e = m.size();
    size_t b = e;
    while (b > 0 && !m.q(b - 1) && is_ident(m.text[b - 1])) --b;
    return std::string_view(m.text).substr(b, e - b);
}

// "expr alias": the byte before the blank closes an operand.
void split_alias(const Masked& item, SelectItem& out) {
    out.expr = item.text;
    out.alias.clear();
    // Only the last top-level blank is kept, so in "A + B TOTAL" the candidate alias is "TOTAL".
    size_t blank_at = std::string::npos;
    int depth = 0;
    for (size_t i = 0; i < item.size(); ++i) {
        if (item.q(i)) continue;
        char ch = item.text[i];
        if (ch == '(' || ch == '[' || ch == '{') ++depth;
        else if (ch == ')' || ch == ']' || ch == '}') --depth;
        else if (ch == ' ' && depth == 0) blank_at = i;
    }
    if (blank_at == std::string::npos) return;
    // The candidate alias must be an unquoted plain name that is not a word operator; otherwise
    // the whole item stays the expression and has no alias.
    Masked word = item.sub(blank_at + 1);
    for (size_t i = 0; i < word.size(); ++i)
        if (word.q(i)) return;
    if (!is_name(word.text) || is_word_operator(word.text)) return;
    Masked prefix = trim(item.sub(0, blank_at));
    if (prefix.size() == 0) return;
    size_t n = prefix.size();
    char before = prefix.text[n - 1];
    // The byte before the blank must end an operand (a quoted text, a bracket closer, a name or
    // number, or a postfix "++"/"--"); in "A + B" the "+" before "B" does not, so "B" is not taken
    // as an alias.
    bool closes = (is_quote(before) && prefix.q(n - 1)) || before == ')' || before == ']' || is_ident(before) ||
                  (n >= 2 && (prefix.text.compare(n - 2, 2, "++") == 0 || prefix.text.compare(n - 2, 2, "--") == 0));
    if (!closes) return;
    std::string_view tail = last_word(prefix);
    // "A AND B" ends in a word operator, so "B" is an operand, not an alias.
    if (!tail.empty() && is_word_operator(tail)) return;
    // "expr AS alias" reads the same as "expr alias"
    if (tail == "AS" && n > 2) {
        Masked shorter = trim(prefix.sub(0, n - 2));
        if (shorter.size() > 0 && shorter.size() < n - 2) prefix = shorter;
    }
    out.expr = prefix.text;
    out.alias = word.text;
}

bool parse_order(const Masked& clause, std::vector<OrderKey>& keys, std::string* why) {
    // The clause body starts just after "ORDER", so it must begin with "BY" and a blank; the key
    // list is what follows byte 3.
    if (clause.size() < 3 || !word_at(clause, 0, "BY") || clause.text[2] != ' ') {
        if (why) *why = "ORDER without BY";
        return false;
    }
    std::vector<Masked> parts;
    if (!split_commas(trim(clause.sub(3)), parts, why)) return false;
    for (const Masked& part : parts) {
        OrderKey key;
        size_t i = 0;
        bool first = true;
        // Each key is cut into blank-separated words, a quoted run counting as part of its word;
        // the first word is the key name.
        while (i < part.size()) {
            while (i < part.size() && part.text[i] == ' ' && !part.q(i)) ++i;
            size_t b = i;
            while (i < part.size() && (part.q(i) || part.text[i] != ' ')) ++i;
            if (b == i) break;
            std::string_view w = std::string_view(part.text).substr(b, i - b);
            if (first) {
                key.name.assign(w);
                first = false;
            } else {
                // Later words set a flag when they contain "DESC" or "NUM" anywhere, so "NAME DESC
                // NUMERIC" sorts NAME descending and numerically, and other words are ignored.
                if (w.find("DESC") != std::string_view::npos) key.descending = true;
                if (w.find("NUM") != std::string_view::npos) key.numeric = true;
            }
        }
        if (key.name.empty()) {
            if (why) *why = "empty ORDER key";
            return false;
        }
        keys.push_back(std::move(key));
    }
    return true;
}

// Top-level comparison operator of a conjunct: position and length, or
// npos when there is none or more than one.
size_t find_comparison(const Masked& m, size_t* len, CmpOp* op) {
    size_t found = std::string::npos;
    int depth = 0;
    for (size_t i = 0; i < m.size(); ++i) {
        if (m.q(i)) continue;
        char ch = m.text[i];
        if (ch == '(' || ch == '[' || ch == '{') {
            ++depth;
            continue;
        }
        if (ch == ')' || ch == ']' || ch == '}') {
            --depth;
            continue;
        }
        // Operators inside brackets belong to a sub-expression and are not the conjunct's
        // comparison.
        if (depth != 0) continue;
        char next = i + 1 < m.size() && !m.q(i + 1) ? m.text[i + 1] : 0;
        char prev = i > 0 && !m.q(i - 1) ? m.text[i - 1] : 0;
        size_t n = 0;
        CmpOp o = CmpOp::Eq;
        if (ch == '<') {
            // Two-byte operators are tried first, so "<=" is Le and "<" alone is Lt.
            n = next == '=' ? 2 : 1;
            o = n == 2 ? CmpOp::Le : CmpOp::Lt;
        } else if (ch == '>') {
            // The '=' of "=>" has already fallen through as a lone '=', so this guard only matters
            // when that byte is not scanned first.
            if (prev == '=') continue;  // "=>" is no comparison
            n = next == '=' ? 2 : 1;
            o = n == 2 ? CmpOp::Ge : CmpOp::Gt;
        } else if (ch == '=' && next == '=') {
            n = 2;
        } else if (ch == '=' || ch == '!') {
            return std::string::npos;  // assignment or "!=": leave the conjunct alone
        } else {
            continue;
        }
        // A second top-level comparison, as in "A < ROWID < B", makes the term unusable as a
        // bound.
        if (found != std::string::npos) return std::string::npos;
        found = i;
        *len = n;
        *op = o;
        // Skips the second byte of a two-byte operator so that "<=" is not read again as "=".
        i += n - 1;
    }
    return found;
}

// Swaps the sides of a comparison: "5 < ROWID" becomes the bound "ROWID > 5", since RowidTerm is
// always read with ROWID on the left.
CmpOp mirror(CmpOp op) {
    switch (op) {
    case CmpOp::Lt: return CmpOp::Gt;
    case CmpOp::Le: return CmpOp::Ge;
    case CmpOp::Gt: return CmpOp::Lt;
    case CmpOp::Ge: return CmpOp::Le;
    case CmpOp::Eq: return CmpOp::Eq;
    }
    return op;
}

bool mentions_rowid(const Masked& m) {
    // Tested at every position, so ROWID anywhere in the operand (outside quotes, as a whole word)
    // is found.
    for (size_t i = 0; i < m.size(); ++i)
        if (word_at(m, i, "ROWID")) return true;
    return false;
}

// Takes the comparisons of ROWID that stand as top-level AND terms out of
// WHERE. Under OR or NOT, or inside brackets, a bound would change the
// meaning, so there they stay in WHERE and compare the ROWID column row by
// row instead.
void extract_rowid(const Masked& where, QueryText& out) {
    // Positions of the top-level AND words; a top-level OR anywhere returns at once and leaves
    // WHERE and the bounds as they were.
    std::vector<size_t> ands;
    int depth = 0;
    for (size_t i = 0; i < where.size(); ++i) {
        if (where.q(i)) continue;
        char ch = where.text[i];
        if (ch == '(' || ch == '[' || ch == '{') ++depth;
        else if (ch == ')' || ch == ']' || ch == '}') --depth;
        else if (depth == 0 && word_at(where, i, "OR")) return;
        else if (depth == 0 && word_at(where, i, "AND")) ands.push_back(i);
    }
    std::vector<Masked> terms;
    size_t start = 0;
    for (size_t a : ands) {
        terms.push_back(trim(where.sub(start, a - start)));
        // Skips the three bytes of "AND" so the next term starts after it.
        start = a + 3;
    }
    terms.push_back(trim(where.sub(start)));

    std::string rest;
    for (const Masked& term : terms) {
        size_t len = 0;
        CmpOp op = CmpOp::Eq;
        size_t at = find_comparison(term, &len, &op);
        if (at != std::string::npos) {
            Masked lhs = trim(term.sub(0, at));
            Masked rhs = trim(term.sub(at + len));
            // The side must be exactly the unquoted word ROWID; "ROWID + 1 < 5" has a longer left
            // side and stays in WHERE.
            bool left = lhs.text == "ROWID" && !lhs.q(0);
            bool right = rhs.text == "ROWID" && !rhs.q(0);
            if (left != right) {
                const Masked& operand = left ? rhs : lhs;
                // An operand that itself mentions ROWID cannot be computed before the row is read,
                // so that term stays in WHERE.
                if (operand.size() > 0 && !mentions_rowid(operand)) {
                    out.rowid.push_back({left ? op : mirror(op), operand.text});
                    continue;
                }
            }
        }
        if (!rest.empty()) rest += " AND ";
        rest += term.text;
    }
    // The terms left over are joined again with " AND "; when every term was a bound, WHERE
    // becomes empty.
    out.where = rest;
}

struct Clause {
    std::string_view keyword;
    size_t at;   // where the keyword starts
    size_t body; // where its text starts
};

}  // namespace

bool is_name(std::string_view s) {
    // A name may not start with a digit: "_X1" passes, "1X" does not, and the empty text fails.
    if (s.empty() || !(is_letter(s[0]) || s[0] == '_')) return false;
    for (char ch : s)
        if (!is_ident(ch)) return false;
    return true;
}

bool parse_query(std::string_view text, QueryText& out, std::string* why) {
    out = QueryText{};
    // The length is checked before any scanning, so no longer text is masked or split.
    if (text.size() > kMaxQueryText) {
        if (why) *why = "query text too long";
        return false;
    }
    Masked m;
    if (!mask(text, m, why)) return false;

    static constexpr std::array<std::string_view, 4> kKeywords = {"SELECT", "FROM", "WHERE", "ORDER"};
    std::vector<Clause> clauses;
    for (std::string_view kw : kKeywords) {
        // Every position is tried for every keyword, so a keyword written twice is found and
        // rejected, whatever the case it is written in.
        for (size_t p = 0; p + kw.size() <= m.size(); ++p) {
            if (!word_at(m, p, kw)) continue;
            size_t e = p + kw.size();
            // A keyword must be followed by a blank or the end of the text; "FROM(" is left as
            // part of the text.
            if (e < m.size() && m.text[e] != ' ') continue;  // "FROM(" is no keyword
            for (const Clause& c : clauses)
                if (c.keyword == kw) {
                    if (why) *why = std::string(kw) + " given twice";
                    return false;
                }
            clauses.push_back({kw, p, e});
        }
    }
    // Sorted by position, each clause's body runs up to the start of the next keyword, whatever
    // order the clauses were written in.
    std::sort(clauses.begin(), clauses.end(), [](const Clause& a, const Clause& b) { return a.at < b.at; });
    // Only blanks may come before the first keyword; the error names SELECT even when the first
    // keyword found is another one.
    if (clauses.empty() || !blank(m.sub(0, clauses[0].at))) {
        if (why) *why = "no SELECT at the start";
        return false;
    }
    Masked select, from, where, order;
    bool have_select = false, have_from = false, have_where = false, have_order = false;
    for (size_t i = 0; i < clauses.size(); ++i) {
        size_t end = i + 1 < clauses.size() ? clauses[i + 1].at : m.size();
        Masked body = trim(m.sub(clauses[i].body, end - clauses[i].body));
        std::string_view kw = clauses[i].keyword;
        if (body.size() == 0) {
            if (why) *why = std::string("empty ") + std::string(kw);
            return false;
        }
        if (kw == "SELECT") select = body, have_select = true;
        else if (kw == "FROM") from = body, have_from = true;
        else if (kw == "WHERE") where = body, have_where = true;
        else order = body, have_order = true;
    }
    // SELECT and FROM are required; WHERE and ORDER are optional.
    if (!have_select || !have_from) {
        if (why) *why = have_select ? "no FROM" : "no SELECT";
        return false;
    }

    std::vector<Masked> items;
    // A comma inside brackets or quotes does not split items, so "F(A,B) X, C" gives two items.
    if (!split_commas(select, items, why)) return false;
    for (const Masked& item : items) {
        if (item.size() == 0) {
            if (why) *why = "empty select item";
            return false;
        }
        SelectItem si;
        split_alias(item, si);
        out.items.push_back(std::move(si));
    }

    // FROM and WHERE stay expressions; only their brackets are checked here.
    std::vector<Masked> ignored;
    if (!split_commas(from, ignored, why)) return false;
    out.from = from.text;
    if (have_where) {
        ignored.clear();
        if (!split_commas(where, ignored, why)) return false;
        out.where = where.text;
        // The full WHERE text is kept first; extract_rowid replaces it only when it returns past
        // the OR check.
        extract_rowid(where, out);
    }
    if (have_order && !parse_order(order, out.order, why)) return false;
    return true;
}

std::string rewrite_names(std::string_view expr, const std::function<int(std::string_view)>& index_of) {
    std::string out;
    out.reserve(expr.size() + 16);
    char open = 0;
    size_t i = 0;
    while (i < expr.size()) {
        char ch = expr[i];
        // Quoted texts are copied unchanged with their escapes, so a name inside quotes is never
        // replaced.
        if (open) {
            out += ch;
            if (ch == '\\' && i + 1 < expr.size()) out += expr[++i];
            else if (ch == open) open = 0;
            ++i;
            continue;
        }
        if (is_quote(ch)) {
            open = ch;
            out += ch;
            ++i;
            continue;
        }
        // A run that starts with a digit is copied whole with its letters and dots, so "1E5" or
        // "0X1F" is never looked up as a name.
        if (is_digit(ch)) {  // a number, exponent and hex digits included
            size_t b = i;
            while (i < expr.size() && (is_ident(expr[i]) || expr[i] == '.')) ++i;
            out.append(expr.substr(b, i - b));
            continue;
        }
        if (!(is_letter(ch) || ch == '_')) {
            out += ch;
            ++i;
            continue;
        }
        size_t b = i;
        while (i < expr.size() && is_ident(expr[i])) ++i;
        std::string_view name = expr.substr(b, i - b);
        size_t j = i;
        while (j < expr.size() && expr[j] == ' ') ++j;
        // Blanks between a name and "(" still make it a call, as in "LEN (A)".
        bool called = j < expr.size() && expr[j] == '(';
        // A name right after "." is a member, so in "A.B" only "A" may be replaced.
        bool member = b > 0 && expr[b - 1] == '.';
        // index_of is asked only for plain names; with index_of("PRICE") giving 2, "PRICE*2"
        // becomes "RLINE[2]*2", and a negative answer keeps the name.
        int k = called || member || is_word_operator(name) ? -1 : index_of(name);
        if (k >= 0) {
            out += "RLINE[";
            out += std::to_string(k);
            out += ']';
        } else {
            out.append(name);
        }
    }
    return out;
}

}  // namespace ox::stock::sql
