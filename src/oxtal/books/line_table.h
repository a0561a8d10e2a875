// line_table.h - the map from code positions back to source lines.
//
// Entry 0 is a sentinel (line 0, position 0); marks 1..count follow in the
// order they were added, so positions ascend. The code of mark i lies from
// the position of mark i-1 (inclusive) to its own position (exclusive).
// Positions are code offsets (see book.h). The debugger keeps its breakpoint
// flags in the entries.
#pragma once

#include <cstdint>

#include "books/book.h"

namespace ox {

// Allocates 256 entries with the sentinel when the book has no table yet.
void line_table_create(Book* book);
// Frees the entries; -1 when there is no table.
int line_table_free(Book* book);
// Records that the code emitted so far (book->code_length) ends `line`; a
// second mark for the same position is ignored. 0, or -1 without a table.
int line_table_mark(Book* book, int32_t line);
// The same with an explicit end position (the compiler's current offset
// while its code buffer is not yet stored in the book).
int line_table_mark_at(Book* book, int32_t line, int64_t position);
// Adds delta to the position of every mark (not the sentinel).
void line_table_shift(Book* book, int64_t delta);
// The entry whose range holds `position`; start and end receive the range
// when both are given. Null when the book or its table is missing.
LineEntry* line_table_find(Book* book, int64_t position, int64_t* start, int64_t* end);
// The mark a breakpoint on source line n selects: the first mark at or after
// line n (index 1..count), or -1 when there is none.
int32_t line_table_breakpoint_index(const Book* book, int32_t line);

}  // namespace ox
