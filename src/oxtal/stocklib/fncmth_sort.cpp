// fncmth_sort.cpp - sort: parallel arrays sorted in place as rows.
//
//     sort(rows, key1, column1, key2, column2, ...)
//
// A key text holding "-" sorts its column descending, "+" ascending, "n" or
// "N" numerically; a column whose key text has none of these is no key and
// only moves with its row. Keys compare in argument order. Rows equal in
// every key keep their order (the sort is stable, which the callers may not
// rely on but which makes reruns repeatable).
//
// The rows are read once into plain vectors and an index permutation is
// sorted, so a million rows sort in O(n log n) without touching values.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "stocklib/fncmth.h"
#include "stocklib/fncmth_common.h"

namespace ox::stock {

using namespace mth;

namespace {

struct Column {
    Value* array = nullptr;
    int size = 0;
    bool key = false;
    bool numeric = false;
    bool descending = false;
    std::vector<double> nums;         // numeric columns
    std::vector<const char*> texts;   // the others: to_new_string copies, or null
};

// Frees the texts of the columns however the sort ends.
struct ColumnSet {
    const ValueOps* ops;
    std::vector<Column> columns;
    ~ColumnSet() {
        for (Column& col : columns)
            for (const char* t : col.texts)
                if (t) ops->free_text(const_cast<char*>(t));
    }
};

// A total order on doubles: NaN equals NaN and follows every number, so the
// comparison stays a strict weak ordering whatever the data.
int compare_numbers(double a, double b) {
    if (a < b) return -1;
    if (a > b) return 1;
    bool an = std::isnan(a), bn = std::isnan(b);
    return an == bn ? 0 : (an ? 1 : -1);
}

int compare_texts(const char* a, const char* b) {
    return std::strcmp(a ? a : "", b ? b : "");  // strcmp compares unsigned bytes
}

int compare_in(const Column& col, uint32_t a, uint32_t b) {
    int r = col.numeric ? compare_numbers(col.nums[a], col.nums[b]) : compare_texts(col.texts[a], col.texts[b]);
    return col.descending ? -r : r;
}

// A numeric key as an unsigned number in the same order: -0 reads as 0,
// NaN follows every number, and a descending key is inverted, so that
// comparing two keys is one integer comparison.
uint64_t order_key(double d, bool descending) {
    uint64_t bits;
    if (std::isnan(d)) {
        bits = UINT64_MAX;
    } else {
        if (d == 0) d = 0;  // -0 -> 0
        std::memcpy(&bits, &d, sizeof bits);
        bits = (bits >> 63) ? ~bits : bits | (uint64_t{1} << 63);
    }
    return descending ? ~bits : bits;
}

struct KeyedRow {
    uint64_t key;
    uint32_t index;
};

// Stable least-significant-digit radix sort by key, 16 bits at a time; a
// digit that every key shares costs one counting pass and no moves. Small
// sets go to a comparison sort, which beats clearing the counters.
void radix_sort(std::vector<KeyedRow>& rows) {
    if (rows.size() < 4096) {
        std::stable_sort(rows.begin(), rows.end(), [](const KeyedRow& a, const KeyedRow& b) { return a.key < b.key; });
        return;
    }
    std::vector<KeyedRow> buffer(rows.size());
    std::vector<size_t> count(size_t{1} << 16);
    for (int shift = 0; shift < 64; shift += 16) {
        std::fill(count.begin(), count.end(), 0);
        for (const KeyedRow& r : rows) ++count[(r.key >> shift) & 0xFFFF];
        if (std::find(count.begin(), count.end(), rows.size()) != count.end()) continue;
        size_t at = 0;
        for (size_t& n : count) {
            size_t here = n;
            n = at;
            at += here;
        }
        for (const KeyedRow& r : rows) buffer[count[(r.key >> shift) & 0xFFFF]++] = r;
        rows.swap(buffer);
    }
}

// The permutation that sorts the rows. A numeric first key is carried
// beside each row number as an integer, so most comparisons touch no other
// memory (and a lone numeric key needs no comparisons at all); further keys
// are looked up only on ties.
std::vector<uint32_t> sorted_rows(const std::vector<const Column*>& keys, uint32_t rows) {
    std::vector<uint32_t> order(rows);
    for (uint32_t r = 0; r < rows; ++r) order[r] = r;
    if (keys.empty()) return order;
    const Column& first = *keys.front();
    if (!first.numeric) {
        std::stable_sort(order.begin(), order.end(), [&keys](uint32_t a, uint32_t b) {
            for (const Column* col : keys)
                if (int r = compare_in(*col, a, b)) return r < 0;
            return false;
        });
        return order;
    }
    std::vector<KeyedRow> keyed(rows);
    for (uint32_t r = 0; r < rows; ++r) keyed[r] = {order_key(first.nums[r], first.descending), r};
    if (keys.size() == 1) {
        radix_sort(keyed);
    } else {
        std::stable_sort(keyed.begin(), keyed.end(), [&keys](const KeyedRow& a, const KeyedRow& b) {
            if (a.key != b.key) return a.key < b.key;
            for (size_t k = 1; k < keys.size(); ++k)
                if (int r = compare_in(*keys[k], a.index, b.index)) return r < 0;
            return false;
        });
    }
    for (uint32_t r = 0; r < rows; ++r) order[r] = keyed[r].index;
    return order;
}

void read_key_flags(const char* key, Column* col) {
    const bool minus = std::strchr(key, '-') != nullptr;
    const bool plus = std::strchr(key, '+') != nullptr;
    const bool numeric = std::strchr(key, 'n') || std::strchr(key, 'N');
    col->key = minus || plus || numeric;
    col->numeric = numeric;
    col->descending = minus;
}

// Row r of a column: element r, or 0 / no text where the column is shorter.
void read_column(Call& c, Column* col, int rows) {
    const ValueOps* ops = c.ops();
    if (col->numeric) col->nums.assign(static_cast<size_t>(rows), 0.0);
    else col->texts.assign(static_cast<size_t>(rows), nullptr);
    const int n = std::min(rows, col->size);
    for (int r = 0; r < n; ++r) {
        Value* e = ops->array_get(col->array, r);
        if (!e) continue;
        if (col->numeric) col->nums[static_cast<size_t>(r)] = ops->to_double(e);
        else col->texts[static_cast<size_t>(r)] = ops->to_new_string(e);
    }
}

// Element r of the column becomes row order[r]'s value. A column shorter
// than the rows grows to hold them all, so that no value is lost when a
// row from beyond its end sorts to the front.
void write_column(Call& c, Column& col, const std::vector<uint32_t>& order) {
    const ValueOps* ops = c.ops();
    const int rows = static_cast<int>(order.size());
    if (col.size < rows) ops->make_array(col.array, rows);
    for (int r = 0; r < rows; ++r) {
        Value* e = ops->array_get(col.array, r);
        if (!e) continue;
        uint32_t from = order[static_cast<size_t>(r)];
        if (col.numeric) ops->set_double(e, col.nums[from]);
        else ops->set_string(e, col.texts[from] ? col.texts[from] : "");
    }
}

}  // namespace

void fn_sort(Call& c) {
    int rows;
    if (c.argc < 3 || c.argc % 2 == 0 || arg_int(c, 0, &rows) || rows <= 0)
        return result_int(c, 0, kStInvalidArgument);

    ColumnSet set{c.ops(), {}};
    set.columns.resize(static_cast<size_t>((c.argc - 1) / 2));
    int longest = 0;
    for (size_t k = 0; k < set.columns.size(); ++k) {
        Column& col = set.columns[k];
        const int arg = 1 + 2 * static_cast<int>(k);
        const char* key;
        NumArray a;
        if (arg_text(c, arg, &key) || !arg_array(c, arg + 1, &a)) return result_int(c, 0, kStInvalidArgument);
        read_key_flags(key, &col);
        col.array = a.value;
        col.size = a.size;
        longest = std::max(longest, a.size);
    }
    // Rows beyond every column hold nothing but zeros and empty texts;
    // sorting them in would only push real values out of the arrays.
    rows = std::min(rows, longest);
    if (rows == 0) return result_int(c, 1);

    std::vector<const Column*> keys;
    for (Column& col : set.columns) {
        read_column(c, &col, rows);
        if (col.key) keys.push_back(&col);
    }

    std::vector<uint32_t> order = sorted_rows(keys, static_cast<uint32_t>(rows));
    for (Column& col : set.columns) write_column(c, col, order);
    result_int(c, 1);
}

}  // namespace ox::stock
