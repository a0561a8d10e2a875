// The line table: marks, lookups by position, breakpoint lines, growth.
#include "books/line_table.h"

#include <gtest/gtest.h>

#include "books/book.h"

namespace {

using ox::Book;

// Each test gets a fresh book named "lines.ryb" and frees it in TearDown, so marks never carry
// over between tests. A book has no line table until a test calls line_table_create.
struct LineTable : ::testing::Test {
    Book* book = ox::book_new("lines.ryb");
    void TearDown() override { ox::book_free(book); }

    // The line reported for a code position.
    int line_at(int64_t pos) {
        // Passing null for both range pointers asks only for the entry. A null result, from a
        // missing table or a null book, becomes -1 so tests can compare plain ints.
        ox::LineEntry* e = ox::line_table_find(book, pos, nullptr, nullptr);
        return e ? e->line : -1;
    }
};

// Until line_table_create runs, the int-returning calls answer -1, find answers null even for a
// null book, and shift does nothing.
TEST_F(LineTable, MissingTableIsReported) {
    EXPECT_EQ(ox::line_table_mark(book, 1), -1);
    EXPECT_EQ(ox::line_table_find(book, 0, nullptr, nullptr), nullptr);
    EXPECT_EQ(ox::line_table_find(nullptr, 0, nullptr, nullptr), nullptr);
    EXPECT_EQ(ox::line_table_free(book), -1);
    EXPECT_EQ(ox::line_table_breakpoint_index(book, 1), -1);
    ox::line_table_shift(book, 5);  // no table: nothing to do
}

TEST_F(LineTable, EmptyTableAnswersWithTheSentinel) {
    ox::line_table_create(book);
    EXPECT_EQ(book->lines.capacity, 256);
    int64_t start = -1, end = -1;
    ox::LineEntry* e = ox::line_table_find(book, 17, &start, &end);
    ASSERT_EQ(e, &book->lines.entries[0]);
    EXPECT_EQ(e->line, 0);
    EXPECT_EQ(start, 0);
    EXPECT_EQ(end, 0);
    // The pointer check after this call shows that a second create neither reallocates nor resets
    // the entries.
    ox::line_table_create(book);  // a second create keeps the table
    EXPECT_EQ(e, &book->lines.entries[0]);
}

TEST_F(LineTable, PositionsMapToTheLineWhoseCodeHoldsThem) {
    ox::line_table_create(book);
    // three one-line statements of 5 bytes each on lines 1, 2, 3
    for (int line = 1; line <= 3; ++line) EXPECT_EQ(ox::line_table_mark_at(book, line, line * 5), 0);
    EXPECT_EQ(line_at(0), 1);
    EXPECT_EQ(line_at(4), 1);
    EXPECT_EQ(line_at(5), 2);
    EXPECT_EQ(line_at(12), 3);
    EXPECT_EQ(line_at(14), 3);
    EXPECT_EQ(line_at(1000), 3);  // past the last mark: the last line
    int64_t start, end;
    ox::line_table_find(book, 7, &start, &end);
    EXPECT_EQ(start, 5);
    EXPECT_EQ(end, 10);
    // only one out-argument: the range is not reported
    start = -7;
    ox::line_table_find(book, 7, &start, nullptr);
    EXPECT_EQ(start, -7);
}

TEST_F(LineTable, MarkUsesTheCodeEmittedSoFar) {
    ox::line_table_create(book);
    // mark takes its position from book->code_length, so mark(book, 4) with 9 bytes emitted acts
    // like mark_at(book, 4, 9). Entry 1 is the first one after the sentinel.
    book->code_length = 9;
    EXPECT_EQ(ox::line_table_mark(book, 4), 0);
    EXPECT_EQ(book->lines.entries[1].position, 9);
    EXPECT_EQ(book->lines.entries[1].line, 4);
    book->code_length = 0;
}

TEST_F(LineTable, FirstMarkForAPositionWins) {
    ox::line_table_create(book);
    ox::line_table_mark_at(book, 1, 5);
    ox::line_table_mark_at(book, 2, 5);  // line 2 emitted no code
    ox::line_table_mark_at(book, 3, 9);
    EXPECT_EQ(book->lines.count, 2);
    EXPECT_EQ(line_at(6), 3);
    EXPECT_EQ(line_at(2), 1);
    // a statement without code before the first mark leaves no trace either
    Book* other = ox::book_new(nullptr);
    ox::line_table_create(other);
    // Position 0 is the sentinel's own position, so this mark is dropped like a repeated position.
    ox::line_table_mark_at(other, 1, 0);
    EXPECT_EQ(other->lines.count, 0);
    ox::book_free(other);
}

TEST_F(LineTable, BreakpointLandsOnTheFirstMarkAtOrAfterTheLine) {
    ox::line_table_create(book);
    // code on lines 2, 5 (lines 3 and 4 blank or comments) and 9
    ox::line_table_mark_at(book, 2, 5);
    ox::line_table_mark_at(book, 5, 10);
    ox::line_table_mark_at(book, 9, 20);
    EXPECT_EQ(ox::line_table_breakpoint_index(book, 1), 1);
    EXPECT_EQ(ox::line_table_breakpoint_index(book, 2), 1);
    EXPECT_EQ(ox::line_table_breakpoint_index(book, 3), 2);
    EXPECT_EQ(ox::line_table_breakpoint_index(book, 4), 2);
    EXPECT_EQ(ox::line_table_breakpoint_index(book, 6), 3);
    EXPECT_EQ(ox::line_table_breakpoint_index(book, 10), -1);
    EXPECT_EQ(ox::line_table_breakpoint_index(book, 0), -1);  // no line before the sentinel's
}

TEST_F(LineTable, GrowthKeepsMarksAndBreakpointFlags) {
    ox::line_table_create(book);
    // 600 marks overflow the initial 256 slots more than once. Line i covers [3(i-1), 3i).
    for (int i = 1; i <= 600; ++i) {
        ox::line_table_mark_at(book, i, i * 3);
        // The flag is set while the table still holds fewer than 256 entries, so it must survive
        // the copies made by later growth.
        if (i == 100) book->lines.entries[100].breakpoint = 1;
    }
    EXPECT_EQ(book->lines.count, 600);
    // The sentinel plus 600 marks need at least 601 slots, and capacity grows in multiples of 256.
    EXPECT_GE(book->lines.capacity, 601);
    EXPECT_EQ(book->lines.capacity % 256, 0);
    EXPECT_EQ(book->lines.entries[100].breakpoint, 1);
    EXPECT_EQ(book->lines.entries[101].breakpoint, 0);
    for (int i = 1; i <= 600; ++i) ASSERT_EQ(line_at(i * 3 - 1), i);
    EXPECT_EQ(book->lines.entries[0].line, 0);
    EXPECT_EQ(book->lines.entries[0].position, 0);
}

TEST_F(LineTable, ShiftMovesEveryMarkButTheSentinel) {
    ox::line_table_create(book);
    ox::line_table_mark_at(book, 1, 4);
    ox::line_table_mark_at(book, 2, 8);
    // Every mark after the sentinel moves by the delta: 4 becomes 20 and 8 becomes 24. A negative
    // delta moves them back.
    ox::line_table_shift(book, 16);
    EXPECT_EQ(book->lines.entries[0].position, 0);
    EXPECT_EQ(book->lines.entries[1].position, 20);
    EXPECT_EQ(book->lines.entries[2].position, 24);
    ox::line_table_shift(book, -16);
    EXPECT_EQ(book->lines.entries[2].position, 8);
    // Once a table exists, free returns 0 and nulls entries, so TearDown later frees a book
    // without a table.
    EXPECT_EQ(ox::line_table_free(book), 0);
    EXPECT_EQ(book->lines.entries, nullptr);
}

}  // namespace
