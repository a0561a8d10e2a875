// fncsql.cpp - the default library's queries over data files, directory
// listings and arrays: xsql, xfetch, xclose, the sources fileread, directory
// and array, the default layout fformat / fileformat, xfseek and xfposition.
//
// A query's FROM, computed items and WHERE are script expressions: the
// library rewrites column names into RLINE references, fills RLINE with the
// current row and lets the interpreter run them. Expressions are compiled
// once per xfetch call, not once per row, and in the scope of the function
// that fetches, so a query may be fetched from anywhere.
#include "stocklib/fncsql.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include "stocklib/fncsql_parse.h"
#include "stocklib/fncsql_source.h"

namespace ox::stock {

namespace {

using sql::CmpOp;
using sql::DataFileSource;
using sql::FileLayout;
using sql::RowSource;

// Error codes of the query functions, reported with the "ERROR code" line.
constexpr int kCodeNoState = 10;
// Used when a routine's required argument, such as the path of fileread or directory, is missing
// or unreadable.
constexpr int kCodeNoArgument = 11;
constexpr int kCodeCannotOpen = 12;
constexpr int kCodeNoLayout = 13;

// Keys for the query state and the preset layout in the library state; query_setup stores them and
// query_state / layout_state look them up.
constexpr const char* kQueryState = "!xsql";
constexpr const char* kLayoutState = "!fformat";

// One selected item. register_columns binds source columns to items and finish_items gives
// computed items their rewritten code. Items past Query::visible are hidden columns, kept only so
// that expressions and ORDER BY can refer to them.
struct Item {
    std::string expr;
    std::string alias;
    int column = -1;           // bound source column, -1 when computed
    bool rowid_alias = false;  // "... ROWID": the row's offset
    std::string code;          // the rewritten expression of a computed item
    bool computed() const { return column < 0 && !rowid_alias; }
};

// A resolved ORDER BY key: `item` indexes Query::items. finish_items builds these only for names
// that resolve.
struct SortKey {
    int item;
    bool descending;
    bool numeric;
};

// The open query. Producer holds it through a shared_ptr, so an expression that replaces or closes
// it cannot free it mid-row. The first `visible` items are the ones returned to the script.
struct Query {
    std::vector<Item> items;
    size_t visible = 0;
    bool star = false;  // "SELECT *": every source column is shown
    std::string where;  // rewritten; empty: none
    std::vector<sql::OrderKey> order_text;
    std::vector<SortKey> order;
    std::unique_ptr<RowSource> source;
    // The index of the source's last column, which register_columns takes as the row's offset for
    // items aliased ROWID.
    int rowid_column = -1;
    // Set only while xsql evaluates FROM. Source functions refuse to attach to a query at any
    // other time.
    bool registering = false;  // FROM is being evaluated
    bool busy = false;         // rows are being produced
    // Rows sorted for ORDER BY, handed out from next_sorted.
    bool sorted = false;
    // Until sort_rows runs, each row holds every item so that sort keys can point at hidden items.
    // Sorting cuts the rows to the visible ones.
    std::vector<std::vector<std::string>> rows;
    size_t next_sorted = 0;
    bool finished = false;  // no row is left to read
    bool read_error = false;
};

// One open query per library state. Resetting or replacing `open` ends the current query, even
// while a Producer is still using it.
struct QueryState {
    std::shared_ptr<Query> open;
};

// Both return null when query_setup has not registered the state.
QueryState* query_state(Call& c) { return static_cast<QueryState*>(state_find(c.state, kQueryState)); }
FileLayout* layout_state(Call& c) { return static_cast<FileLayout*>(state_find(c.state, kLayoutState)); }

// Result and line of a failure reported by its code.
void fail_code(Call& c, int code, int result) {
    // The code is given both as the call's status and on the error line. The caller chooses the
    // result value separately.
    result_int(c, result, code);
    write_error_code_line(c, code);
}

// Upper-cases ASCII letters only. A null text gives an empty string.
std::string upper(const char* text) {
    std::string s(text ? text : "");
    for (char& ch : s)
        if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
    return s;
}

// ---------------------------------------------------------------------------
// Names of items

// The item a name stands for: an item with that expression first (a source
// column or a plain name), then one with that alias; never the item itself.
int item_index(const Query& q, std::string_view name, int self) {
    // Expressions are searched before aliases, and `self` is skipped. For example, in "SELECT A+1
    // AS A" the A inside resolves to the hidden source column A, which register_columns has
    // already appended. It does not resolve to the item itself; with no such column it gives -1.
    for (size_t j = 0; j < q.items.size(); ++j)
        if (static_cast<int>(j) != self && q.items[j].expr == name) return static_cast<int>(j);
    for (size_t j = 0; j < q.items.size(); ++j)
        if (static_cast<int>(j) != self && q.items[j].alias == name) return static_cast<int>(j);
    return -1;
}

// Must run after register_columns so that names resolve to bound columns. Visible items without an
// alias take their expression if it is a name, and otherwise a placeholder. For example, a third
// item "A+B" gets ERROR_COLUMN_NAME_2.
void finish_items(Query& q, const std::string& where) {
    for (size_t k = 0; k < q.visible; ++k) {
        Item& it = q.items[k];
        if (it.alias.empty())
            it.alias = sql::is_name(it.expr) ? it.expr : "ERROR_COLUMN_NAME_" + std::to_string(k);
    }
    // Only computed items are rewritten; the others take their values straight from the source.
    for (size_t k = 0; k < q.items.size(); ++k) {
        Item& it = q.items[k];
        if (!it.computed()) continue;
        int self = static_cast<int>(k);
        it.code = sql::rewrite_names(it.expr, [&](std::string_view n) { return item_index(q, n, self); });
    }
    // WHERE passes -1, so it may name any item, including each alias.
    if (!where.empty()) q.where = sql::rewrite_names(where, [&](std::string_view n) { return item_index(q, n, -1); });
    // ORDER BY names that match no item are dropped, not reported.
    for (const sql::OrderKey& key : q.order_text) {
        int k = item_index(q, key.name, -1);
        if (k >= 0) q.order.push_back({k, key.descending, key.numeric});
    }
}

// Binds the columns of a source to the query's items (appending hidden ones).
void register_columns(Query& q, const std::vector<std::string>& columns) {
    // A column is bound to the first unbound, non-ROWID item whose expression matches it.
    // Otherwise a new item is appended, and `show` extends visible to cover it.
    auto bind = [&](const std::string& name, int col, bool show) {
        for (size_t k = 0; k < q.items.size(); ++k) {
            Item& it = q.items[k];
            if (it.column < 0 && !it.rowid_alias && it.expr == name) {
                it.column = col;
                return;
            }
        }
        Item it;
        it.expr = name;
        it.alias = name;
        it.column = col;
        q.items.push_back(std::move(it));
        if (show) q.visible = q.items.size();
    };
    // Two passes are needed so that every shown column is appended before any hidden one, which
    // keeps the visible items a prefix. Under *, ROWID and any column not shown become hidden.
    for (size_t i = 0; i < columns.size(); ++i)
        if (q.star && columns[i] != "ROWID") bind(columns[i], static_cast<int>(i), true);
    for (size_t i = 0; i < columns.size(); ++i)
        if (!(q.star && columns[i] != "ROWID")) bind(columns[i], static_cast<int>(i), false);
    q.rowid_column = static_cast<int>(columns.size()) - 1;
}

// The open query a source function registers into, or a failure code.
int registering_query(Call& c, Query** out) {
    // Gives kCodeNoState when no query is evaluating FROM, that is, when a source function is
    // called outside xsql's FROM.
    QueryState* st = query_state(c);
    if (!st || !st->open || !st->open->registering) return kCodeNoState;
    // A second source in the same FROM is rejected.
    if (st->open->source) return kStInvalidArgument;  // one source per query
    *out = st->open.get();
    return 0;
}

// Result 0 is the value xsql's FROM check treats as success.
void attach_source(Call& c, Query& q, std::unique_ptr<RowSource> source) {
    register_columns(q, source->columns());
    q.source = std::move(source);
    result_int(c, 0);
}

// ---------------------------------------------------------------------------
// Compiled expressions of one xfetch call

class Compiled {
public:
    // Owns the compiled handles of one query and frees them through the library's free_expr. It is
    // not copyable because each handle must be freed once.
    explicit Compiled(LibContext* lib) : lib_(lib) {}
    ~Compiled() {
        for (void* h : handles_)
            if (h) lib_->free_expr(lib_, h);
    }
    Compiled(const Compiled&) = delete;
    Compiled& operator=(const Compiled&) = delete;

    // One handle per item (null for items that are not computed), then WHERE.
    bool compile(const Query& q) {
        // There is one slot per item plus a last slot for WHERE; empty slots stay null. On
        // failure, the handles already compiled are still freed by the destructor.
        handles_.assign(q.items.size() + 1, nullptr);
        for (size_t k = 0; k < q.items.size(); ++k)
            if (q.items[k].computed() && !(handles_[k] = compile_one(q.items[k].code))) return false;
        if (!q.where.empty() && !(handles_.back() = compile_one(q.where))) return false;
        return true;
    }
    void* item(size_t k) const { return handles_[k]; }
    void* where() const { return handles_.back(); }

private:
    // Without compile_expr every compile gives null, so any computed item or WHERE fails the
    // query.
    void* compile_one(const std::string& text) { return lib_->compile_expr ? lib_->compile_expr(lib_, text.c_str()) : nullptr; }
    LibContext* lib_;
    std::vector<void*> handles_;
};

// ---------------------------------------------------------------------------
// RLINE

void rline_set(StringList* list, int k, const std::string& text) {
    // The old buffer is reused in place when its current text is at least as long as the new one.
    // Its strlen stands in for its capacity, so "abc" followed by "ab" reuses the buffer, but a
    // later "abc" reallocates. The copy is made before the old text is freed.
    char* old = list->strings[k];
    if (old && std::strlen(old) >= text.size()) {  // rows of a file mostly fit the text before
        std::memcpy(old, text.data(), text.size());
        old[text.size()] = '\0';
        return;
    }
    char* copy = dup_text(text);
    std::free(list->strings[k]);
    list->strings[k] = copy;
}

// Makes RLINE hold n entries, growing in steps of 16; new entries are empty.
void rline_size(StringList* list, int n) {
    if (n > list->capacity) {
        // Example: n=17 gives a capacity of 32, and n=16 gives 16.
        int cap = (n + 15) / 16 * 16;
        auto** grown = static_cast<char**>(std::realloc(list->strings, sizeof(char*) * cap));
        // On failure the old array and count are left as they were.
        if (!grown) throw std::bad_alloc();
        list->strings = grown;
        list->capacity = cap;
    }
    // Entries from the old count up to n get empty copies. Entries past n are freed and nulled so
    // no slot dangles.
    for (int i = list->count; i < n; ++i) list->strings[i] = dup_text("");
    for (int i = n; i < list->count; ++i) {
        std::free(list->strings[i]);
        list->strings[i] = nullptr;
    }
    list->count = n;
}

// ---------------------------------------------------------------------------
// Producing rows

class Producer {
public:
    // values_ is sized to the item count once, when the Producer is made. The same Compiled
    // handles are used for every row.
    Producer(Call& c, QueryState* st, std::shared_ptr<Query> q, const Compiled& code)
        : c_(c), st_(st), q_(std::move(q)), code_(code), values_(q_->items.size()) {}

    // The next row that passes WHERE: visible items, or all while ORDER BY
    // exists. False when no row is left.
    bool next(std::vector<std::string>& row) {
        Query& q = *q_;
        // The RLINE slot may be absent; expressions then run without the row's values.
        StringList* list = slot_list(c_.state, kSlotRline);
        // The loop goes around again only when WHERE rejects a row.
        while (q.source && still_open()) {
            // Once finished, the source is not read again until xfseek clears the flag. failed()
            // tells a read error apart from the end of the data.
            if (q.finished || !q.source->next(fields_)) {
                if (q.source->failed()) q.read_error = true;
                q.finished = true;
                return false;
            }
            // Bound items take their field, ROWID aliases take the offset column, and computed
            // items start empty.
            for (size_t k = 0; k < q.items.size(); ++k) {
                const Item& it = q.items[k];
                values_[k] = it.column >= 0 ? fields_[it.column] : it.rowid_alias ? fields_[q.rowid_column] : std::string();
            }
            // All items go into RLINE in item order, matching the indices that rewrite_names put
            // into the code, before any computed item runs.
            if (list) {
                rline_size(list, static_cast<int>(values_.size()));
                for (size_t k = 0; k < values_.size(); ++k) rline_set(list, static_cast<int>(k), values_[k]);
            }
            // Each computed result is written back, so later items and WHERE see it. The list is
            // fetched again because an expression may change the slot.
            for (size_t k = 0; k < q.items.size() && still_open(); ++k) {
                if (!q.items[k].computed()) continue;
                values_[k] = run_text(code_.item(k));
                list = slot_list(c_.state, kSlotRline);
                if (list && static_cast<size_t>(list->count) > k) rline_set(list, static_cast<int>(k), values_[k]);
            }
            if (!still_open()) return false;
            if (code_.where()) {
                Value* v = c_.lib->run_expr(c_.lib, code_.where());
                if (!still_open()) return false;
                // A null or zero value rejects the row.
                if (!v || c_.ops()->to_int(v) == 0) continue;
            }
            // With ORDER BY, hidden items are kept because sort keys may refer to them.
            size_t keep = q.order.empty() ? q.visible : q.items.size();
            row.assign(values_.begin(), values_.begin() + static_cast<long>(keep));
            return true;
        }
        return false;
    }

private:
    // An expression may itself end the query (xclose, a new xsql).
    bool still_open() const { return st_->open == q_; }

    // The interpreter's string is copied, then freed through the interpreter's own free_text. A
    // null value gives an empty string.
    std::string run_text(void* handle) {
        Value* v = c_.lib->run_expr(c_.lib, handle);
        char* text = v ? c_.ops()->to_new_string(v) : nullptr;
        if (!text) return std::string();
        std::string s(text);
        c_.ops()->free_text(text);
        return s;
    }

    Call& c_;
    QueryState* st_;
    std::shared_ptr<Query> q_;
    const Compiled& code_;
    std::vector<std::string> values_;
    std::vector<std::string> fields_;
};

// Compares bytes as unsigned, independent of locale; a shorter prefix sorts first, so "ab" comes
// before "abc".
int compare_bytes(const std::string& a, const std::string& b) {
    size_t n = std::min(a.size(), b.size());
    int r = n ? std::memcmp(a.data(), b.data(), n) : 0;
    if (r != 0) return r;
    return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

// Sorts indices, then moves rows into the new order, trimming each row to the visible items.
void sort_rows(Query& q) {
    size_t n = q.rows.size();
    // Numbers of the numeric keys are read once per row, not per comparison.
    std::vector<std::vector<double>> numbers(q.order.size());
    for (size_t k = 0; k < q.order.size(); ++k) {
        if (!q.order[k].numeric) continue;
        numbers[k].resize(n);
        // strtod turns text that is not a number into 0, so "abc" sorts as 0.
        for (size_t r = 0; r < n; ++r) numbers[k][r] = std::strtod(q.rows[r][q.order[k].item].c_str(), nullptr);
    }
    std::vector<size_t> index(n);
    std::iota(index.begin(), index.end(), size_t{0});
    // The sort is stable, so rows that tie on every key keep their reading order. Descending flips
    // only unequal results, so ties stay stable too.
    std::stable_sort(index.begin(), index.end(), [&](size_t a, size_t b) {
        for (size_t k = 0; k < q.order.size(); ++k) {
            const SortKey& key = q.order[k];
            int r;
            if (key.numeric) {
                // A NaN compares neither less nor greater, so it counts as equal to everything.
                double x = numbers[k][a], y = numbers[k][b];
                r = x < y ? -1 : x > y ? 1 : 0;
            } else {
                r = compare_bytes(q.rows[a][key.item], q.rows[b][key.item]);
            }
            if (r != 0) return key.descending ? r > 0 : r < 0;
        }
        return false;
    });
    std::vector<std::vector<std::string>> sorted;
    sorted.reserve(n);
    for (size_t i : index) {
        q.rows[i].resize(q.visible);
        sorted.push_back(std::move(q.rows[i]));
    }
    q.rows = std::move(sorted);
}

// The fetched rows as the script sees them.
Value* build_rows(Call& c, const Query& q, const std::vector<std::vector<std::string>>& rows, bool by_column) {
    const ValueOps* ops = c.ops();
    std::vector<const char*> keys;
    for (size_t k = 0; k < q.visible; ++k) keys.push_back(q.items[k].alias.c_str());
    int nkeys = static_cast<int>(keys.size());
    Value* result = new_result_value(c);
    if (by_column) {
        ops->make_hash(result, keys.data(), nkeys);
        for (int k = 0; k < nkeys; ++k) {
            Value* column = ops->array_get(result, k);
            if (!column) continue;
            ops->make_array(column, static_cast<int>(rows.size()));
            for (size_t r = 0; r < rows.size(); ++r)
                if (Value* e = ops->array_get(column, static_cast<int>(r))) ops->set_string(e, rows[r][k].c_str());
        }
        return result;
    }
    ops->make_array(result, static_cast<int>(rows.size()));
    for (size_t r = 0; r < rows.size(); ++r) {
        Value* row = ops->array_get(result, static_cast<int>(r));
        if (!row) continue;
        ops->make_hash(row, keys.data(), nkeys);
        for (int k = 0; k < nkeys; ++k)
            if (Value* e = ops->array_get(row, k)) ops->set_string(e, rows[r][k].c_str());
    }
    return result;
}

// Evaluates a text as an integer; false when it does not compile.
bool eval_int64(Call& c, const std::string& text, int64_t* out) {
    // Without an eval hook this is always false.
    Value* v = c.lib->eval ? c.lib->eval(c.lib, text.c_str()) : nullptr;
    if (!v) return false;
    double d = c.ops()->to_double(v);
    *out = std::isfinite(d) ? static_cast<int64_t>(std::max(-9.0e18, std::min(9.0e18, d))) : 0;
    return true;
}

// The ROWID range of the bounds taken out of WHERE.
struct Range {
    int64_t start = -1;
    bool exclusive = false;
    int64_t end = -1;
    bool empty = false;  // bounds that no row can meet
};

// Each term tightens the range. The largest start wins, and a strict bound wins a tie. The
// smallest end wins, and a negative end makes the range empty. For example, "ROWID < 10" gives end
// 9, and "ROWID < 0" gives end -1, which is empty.
bool rowid_range(Call& c, const std::vector<sql::RowidTerm>& terms, Range& r) {
    for (const sql::RowidTerm& t : terms) {
        int64_t v;
        if (!eval_int64(c, t.operand, &v)) return false;
        auto lower = [&](int64_t at, bool strict) {
            if (at > r.start || (at == r.start && strict)) {
                r.start = at;
                r.exclusive = strict;
            }
        };
        auto upper = [&](int64_t at) {
            if (at < 0) r.empty = true;
            else if (r.end < 0 || at < r.end) r.end = at;
        };
        switch (t.op) {
        case CmpOp::Gt: lower(v, true); break;
        case CmpOp::Ge: lower(v, false); break;
        case CmpOp::Lt: upper(v - 1); break;
        case CmpOp::Le: upper(v); break;
        case CmpOp::Eq:
            lower(v, false);
            upper(v);
            break;
        }
    }
    // "ROWID > -1" leaves start -1 and marks it exclusive. Start -1 means no lower bound, so the
    // flag is cleared.
    if (r.start < 0 && r.exclusive) r.exclusive = false;
    return true;
}

// Reads the pairs of column name and layout from argument `first` on.
bool read_layout_pairs(Call& c, int first, FileLayout& layout) {
    // An empty name or a layout that does not parse fails the whole list. Names are stored
    // upper-cased.
    for (int i = first; i < c.argc; i += 2) {
        const char* name;
        const char* layout_text;
        if (arg_text(c, i, &name) || arg_text(c, i + 1, &layout_text)) return false;
        sql::FieldLayout field;
        if (!*name || !sql::parse_field_layout(layout_text, &field)) return false;
        layout.names.push_back(upper(name));
        layout.fields.push_back(field);
    }
    return true;
}

// Drops the state's reference. A Producer still holding the query then sees still_open() as false.
void discard(QueryState* st) {
    if (st) st->open.reset();
}

}  // namespace

// ---------------------------------------------------------------------------
// Routines

void fn_xsql(Call& c) {
    // Returns 1 when the query is open and ready for xfetch.
    QueryState* st = query_state(c);
    if (!st) return fail_code(c, kCodeNoState, 0);
    const char* text;
    if (arg_text(c, 0, &text)) return result_int(c, 0, kStInvalidArgument);
    std::string query_text(text);  // the arguments may change under nested calls
    // Any previous query ends before the new one is parsed, even when parsing then fails.
    discard(st);

    sql::QueryText parsed;
    if (!sql::parse_query(query_text, parsed, nullptr)) return result_int(c, 0, kStInvalidArgument);
    auto q = std::make_shared<Query>();
    // Only a lone, unaliased * means star. Otherwise items are taken as written, and an alias of
    // ROWID marks the row's offset.
    if (parsed.items.size() == 1 && parsed.items[0].expr == "*" && parsed.items[0].alias.empty()) {
        q->star = true;
    } else {
        for (sql::SelectItem& si : parsed.items) {
            Item it;
            it.expr = std::move(si.expr);
            it.alias = std::move(si.alias);
            it.rowid_alias = it.alias == "ROWID";
            q->items.push_back(std::move(it));
        }
        q->visible = q->items.size();
    }
    q->order_text = std::move(parsed.order);

    Range range;
    // ROWID bounds are evaluated before FROM; a bound that does not evaluate fails the query.
    if (!rowid_range(c, parsed.rowid, range)) return result_int(c, 0, kStInvalidArgument);

    // The query is published and marked as registering around the FROM evaluation, so source
    // functions called from FROM attach to it.
    st->open = q;
    q->registering = true;
    Value* from = c.lib->eval ? c.lib->eval(c.lib, parsed.from.c_str()) : nullptr;
    q->registering = false;
    // FROM may itself end or replace the query. It is discarded only while it is still this one.
    if (st->open != q || !from) {
        if (st->open == q) discard(st);
        return result_int(c, 0, kStInvalidArgument);
    }
    // Zero is success, given by attach_source. A positive value is a source function's failure
    // code and is reported again here; any other value is an invalid argument.
    int v = c.ops()->to_int(from);
    if (v != 0) {
        discard(st);
        if (v > 0) return fail_code(c, v, 0);
        return result_int(c, 0, kStInvalidArgument);
    }
    // Runs after the source is bound, so names resolve to its columns.
    finish_items(*q, parsed.where);
    {
        // Expressions that cannot compile fail the query now, not at fetch.
        Compiled check(c.lib);
        // These handles are compiled only to check them and are freed here; xfetch compiles its
        // own.
        if (!check.compile(*q)) {
            discard(st);
            return result_int(c, 0, kStInvalidArgument);
        }
    }
    // A query replaced during compiling fails without discarding its replacement.
    if (st->open != q) return result_int(c, 0, kStInvalidArgument);
    // Bounds that no row can meet mark the query finished at once. The range is handed to the
    // source only when one side is bounded.
    if (range.empty) q->finished = true;
    else if (q->source && (range.start >= 0 || range.end >= 0))
        q->source->set_range(range.start, range.exclusive, range.end);
    result_int(c, 1);
}

// Argument 0 is the row count, where 0 means all remaining rows, and argument 1 selects the column
// layout. When no row is left it gives 0, or a read error.
void fn_xfetch(Call& c) {
    QueryState* st = query_state(c);
    if (!st || !st->open) return result_text(c, "", kStReadError);
    std::shared_ptr<Query> q = st->open;
    // Refuses to fetch while this query's rows are being produced or its FROM is being evaluated.
    if (q->busy || q->registering) return result_int(c, 0, kStInvalidArgument);  // fetched from its own WHERE
    int count = 0, by_column = 0;
    if (has_arg(c, 0)) arg_int(c, 0, &count);
    if (has_arg(c, 1)) arg_int(c, 1, &by_column);
    if (count < 0) return result_int(c, 0, kStInvalidArgument);

    // Clears busy on every return path, including early ones.
    struct Busy {
        Query& q;
        explicit Busy(Query& q) : q(q) { q.busy = true; }
        ~Busy() { q.busy = false; }
    } busy(*q);

    std::vector<std::vector<std::string>> rows;
    bool ordered = !q->order.empty();
    // The source is read only while it exists and is not finished. With ORDER BY it is read once;
    // later calls hand out the sorted rows.
    if (q->source && !q->finished && !(ordered && q->sorted)) {
        Compiled code(c.lib);
        if (!code.compile(*q)) return result_int(c, 0, kStInvalidArgument);
        Producer producer(c, st, q, code);
        std::vector<std::string> row;
        if (ordered) {
            // ORDER BY needs every row before the first can be handed out.
            while (producer.next(row)) q->rows.push_back(std::move(row));
            // A read error discards the partial rows, so this fetch reports the error.
            if (q->read_error) q->rows.clear();
            sort_rows(*q);
            q->sorted = true;
        } else {
            // Without ORDER BY, reading stops after `count` rows, and the rest stay in the source
            // for the next call.
            while ((count == 0 || rows.size() < static_cast<size_t>(count)) && producer.next(row))
                rows.push_back(std::move(row));
        }
    }
    if (q->sorted) {
        size_t left = q->rows.size() - q->next_sorted;
        size_t take = count == 0 ? left : std::min(left, static_cast<size_t>(count));
        for (size_t i = 0; i < take; ++i) rows.push_back(std::move(q->rows[q->next_sorted++]));
        // Once every sorted row has been handed out, the memory is released. `sorted` stays true,
        // so the source is not read again.
        if (q->next_sorted >= q->rows.size()) {
            std::vector<std::vector<std::string>>().swap(q->rows);
            q->next_sorted = 0;
        }
    }
    if (rows.empty()) {
        if (q->read_error) return result_int(c, 0, kStReadError);
        return result_int(c, 0);
    }
    result_value(c, build_rows(c, *q, rows, by_column != 0));
}

// Always gives 1, even when no query is open.
void fn_xclose(Call& c) {
    discard(query_state(c));
    result_int(c, 1);
}

// Each failure gives its code both as the result and on the error line. The layout comes from the
// name/layout pairs, or else from the fformat preset. The preset is copied, so a later fformat
// does not change this query.
void fn_fileread(Call& c) {
    if (!query_state(c)) return fail_code(c, kCodeNoState, kCodeNoState);
    const char* path;
    if (arg_text(c, 0, &path)) return fail_code(c, kCodeNoArgument, kCodeNoArgument);
    Query* q;
    if (int rc = registering_query(c, &q)) return fail_code(c, rc, rc);
    FileLayout layout;
    if (c.argc > 1) {
        if (!read_layout_pairs(c, 1, layout)) return fail_code(c, kStInvalidArgument, kStInvalidArgument);
    } else {
        FileLayout* preset = layout_state(c);
        if (!preset || !preset->set()) return fail_code(c, kCodeNoLayout, kCodeNoLayout);
        layout = *preset;
    }
    std::unique_ptr<DataFileSource> source = DataFileSource::open(path, layout);
    if (!source) return fail_code(c, kCodeCannotOpen, kCodeCannotOpen);
    attach_source(c, *q, std::move(source));
}

// An empty path is rejected. A nonzero argument 1 asks list_directory for names only.
void fn_directory(Call& c) {
    if (!query_state(c)) return fail_code(c, kCodeNoState, kCodeNoState);
    const char* path;
    if (arg_text(c, 0, &path) || !*path) return fail_code(c, kCodeNoArgument, kCodeNoArgument);
    int names_only = 0;
    if (has_arg(c, 1)) arg_int(c, 1, &names_only);
    Query* q;
    if (int rc = registering_query(c, &q)) return fail_code(c, rc, rc);
    std::unique_ptr<sql::TableSource> source = sql::list_directory(path, names_only != 0);
    if (!source) return fail_code(c, kCodeCannotOpen, kCodeCannotOpen);
    attach_source(c, *q, std::move(source));
}

// The arguments are pairs of a column name and an array. Rows grow to the longest array seen so
// far, and an element that gives no text leaves its field empty.
void fn_array(Call& c) {
    if (!query_state(c)) return fail_code(c, kCodeNoState, kCodeNoState);
    if (c.argc < 1) return fail_code(c, kCodeNoArgument, kCodeNoArgument);
    Query* q;
    if (int rc = registering_query(c, &q)) return fail_code(c, rc, rc);
    std::vector<std::string> columns;
    std::vector<std::vector<std::string>> rows;
    for (int i = 0; i < c.argc; i += 2) {
        const char* name;
        Value* values = nullptr;
        if (arg_text(c, i, &name) || !*name || arg_value(c, i + 1, &values))
            return fail_code(c, kStInvalidArgument, kStInvalidArgument);
        size_t col = columns.size();
        columns.push_back(upper(name));
        int n = array_size(c, values);
        if (rows.size() < static_cast<size_t>(n)) rows.resize(static_cast<size_t>(n));
        for (int r = 0; r < n; ++r) {
            Value* e = c.ops()->array_get(values, r);
            char* text = e ? c.ops()->to_new_string(e) : nullptr;
            std::vector<std::string>& row = rows[static_cast<size_t>(r)];
            if (row.size() <= col) row.resize(col + 1);
            if (text) {
                row[col] = text;
                c.ops()->free_text(text);
            }
        }
    }
    attach_source(c, *q, std::make_unique<sql::TableSource>(std::move(columns), std::move(rows)));
}

// Example: first 3 skips 2 lines, and first 1 or less skips none. A last below 2 becomes 0. The
// preset is replaced; queries that are already open keep their own copy.
void fn_fileformat(Call& c) {
    int first, last;
    if (arg_int(c, 0, &first) || arg_int(c, 1, &last)) return result_int(c, 0, kStInvalidArgument);
    FileLayout layout;
    if (!read_layout_pairs(c, 2, layout)) return result_int(c, 0, kStInvalidArgument);
    layout.skip = first > 1 ? first - 1 : 0;
    layout.last = last >= 2 ? last : 0;
    FileLayout* preset = layout_state(c);
    // The arguments are parsed before the state is checked, so a bad argument is reported even
    // without state.
    if (!preset) return fail_code(c, kCodeNoState, 0);
    *preset = std::move(layout);
    result_int(c, 1);
}

namespace {

// dynamic_cast gives null for directory and array sources, so xfseek and xfposition fail with
// kCodeNoState for them as well.
DataFileSource* query_data_file(Call& c, Query** query = nullptr) {
    QueryState* st = query_state(c);
    if (!st || !st->open) return nullptr;
    if (query) *query = st->open.get();
    return dynamic_cast<DataFileSource*>(st->open->source.get());
}

}  // namespace

void fn_xfseek(Call& c) {
    Query* q = nullptr;
    DataFileSource* file = query_data_file(c, &q);
    if (!file) return fail_code(c, kCodeNoState, 0);
    double offset;
    if (arg_double(c, 0, &offset)) return fail_code(c, kCodeNoArgument, 0);
    // !(offset >= 0) rejects NaN as well as negative offsets.
    if (!(offset >= 0) || offset > 9.0e18 || !file->seek(static_cast<int64_t>(offset)))
        return result_int(c, 0, kStSeekError);
    // Clearing both flags lets the next xfetch read from the source again.
    q->finished = false;  // reading goes on from the new place
    q->read_error = false;
    result_int(c, 1);
}

void fn_xfposition(Call& c) {
    DataFileSource* file = query_data_file(c);
    if (!file) return fail_code(c, kCodeNoState, -1);
    int64_t at = file->position();
    // Positions up to INT_MAX come back as int; larger ones come back as double.
    if (at <= 0x7fffffff) return result_int(c, static_cast<int>(at));
    result_double(c, static_cast<double>(at));
}

// Both objects are allocated first. If the first add throws, both are deleted. If the second
// throws, only the layout is deleted, because the query state is already held by the library state
// and is left for query_teardown.
void query_setup(LibState* lib) {
    auto* queries = new QueryState;
    auto* layout = new FileLayout;
    try {
        state_add(lib, kQueryState, queries);
    } catch (...) {
        delete queries;
        delete layout;
        throw;
    }
    try {
        state_add(lib, kLayoutState, layout);
    } catch (...) {
        delete layout;
        throw;
    }
}

// Each object is found and deleted before its entry is removed; deleting null is harmless.
void query_teardown(LibState* lib) {
    delete static_cast<QueryState*>(state_find(lib, kQueryState));
    state_remove(lib, kQueryState);
    delete static_cast<FileLayout*>(state_find(lib, kLayoutState));
    state_remove(lib, kLayoutState);
}

}  // namespace ox::stock
