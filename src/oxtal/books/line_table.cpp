// line_table.cpp - line marks, lookup by position, breakpoint lines.
#include "books/line_table.h"

#include "objmem/alloc.h"

namespace ox {

// Entries are allocated, and later grown, in steps of this many.
static constexpr int32_t LineTableStep = 256;

// Does nothing when a table exists. xcalloc zeroes entry 0, which is the sentinel.
void line_table_create(Book* book) {
    LineTable& t = book->lines;
    if (t.entries) return;
    t.entries = static_cast<LineEntry*>(xcalloc(LineTableStep, sizeof(LineEntry)));
    t.capacity = LineTableStep;
    t.count = 0;
}

int line_table_free(Book* book) {
    LineTable& t = book->lines;
    if (!t.entries) return -1;
    xfree(t.entries);
    t = LineTable{};
    return 0;
}

int line_table_mark_at(Book* book, int32_t line, int64_t position) {
    LineTable& t = book->lines;
    if (!t.entries) return -1;
    // Compares with the last mark, or with the sentinel when there are none. A mark at position 0
    // before any code is therefore dropped too.
    if (t.entries[t.count].position == position) return 0;  // first mark wins
    // Keeps count + 1 below capacity so that entries[count + 1] exists. Growth is linear, 256
    // entries at a time.
    if (t.count + 1 >= t.capacity) {
        int32_t cap = t.capacity + LineTableStep;
        t.entries = static_cast<LineEntry*>(xrealloc(t.entries, sizeof(LineEntry) * size_t(cap)));
        t.capacity = cap;
    }
    t.entries[++t.count] = LineEntry{0, line, position};
    return 0;
}

int line_table_mark(Book* book, int32_t line) {
    return line_table_mark_at(book, line, book->code_length);
}

void line_table_shift(Book* book, int64_t delta) {
    LineTable& t = book->lines;
    if (!t.entries) return;
    // Starts at 1 so the sentinel stays at position 0.
    for (int32_t i = 1; i <= t.count; ++i) t.entries[i].position += delta;
}

// Searches for the first mark beyond position; a position at or past the last mark gets the last
// mark. With marks at 10, 25 and 40: position 3 gives mark 1, 10 gives mark 2 (range 10..25), and
// 50 gives mark 3.
LineEntry* line_table_find(Book* book, int64_t position, int64_t* start, int64_t* end) {
    if (!book || !book->lines.entries) return nullptr;
    LineTable& t = book->lines;
    int32_t i;
    // With no marks, the sentinel is returned with the range 0..0.
    if (t.count < 1) {
        i = 0;
    } else {
        // smallest i in 1..count with entries[i].position > position, else count
        int32_t lo = 1, hi = t.count;
        while (lo < hi) {
            int32_t mid = lo + (hi - lo) / 2;
            if (t.entries[mid].position > position)
                hi = mid;
            else
                lo = mid + 1;
        }
        i = lo;
    }
    if (start && end) {
        *start = i > 0 ? t.entries[i - 1].position : t.entries[0].position;
        *end = t.entries[i].position;
    }
    return &t.entries[i];
}

int32_t line_table_breakpoint_index(const Book* book, int32_t line) {
    const LineTable& t = book->lines;
    if (!t.entries) return -1;
    for (int32_t i = 1; i <= t.count; ++i)
        if (t.entries[i - 1].line < line && t.entries[i].line >= line) return i;
    return -1;
}

}  // namespace ox
