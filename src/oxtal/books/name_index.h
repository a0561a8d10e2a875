// name_index.h - the caseless text -> position index of name tables.
//
// Names are matched without regard to (ASCII) letter case. The index does
// not copy its keys: they are the texts of the table it indexes, which stay
// in place for the table's life. When the same name (caselessly) is added
// twice the first position is kept.
#pragma once

#include <cstdint>

namespace ox {

struct NameIndex;

NameIndex* name_index_new(int32_t expected);
void name_index_free(NameIndex* index);
void name_index_add(NameIndex* index, const char* text, int32_t pos);
int32_t name_index_find(const NameIndex* index, const char* text);

// Caseless comparison and hash shared by every name index.
bool names_equal(const char* a, const char* b);

}  // namespace ox
