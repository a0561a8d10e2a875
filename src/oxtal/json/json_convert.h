// json_convert.h - between the parse tree and interpreter values (through
// the ValueOps table only), and from values to indented JSON text.
#pragma once

#include <string>

#include "json_parse.h"
#include "oxtal_prim.h"

namespace oxjson {

// Makes v the value of doc's root container: arrays become arrays, objects
// hashes whose keys follow the document order. A member name that repeats
// (keys compare without regard to case) names one element, holding the
// last value given. Returns false when a value operation failed.
bool build_value(const ValueOps* ops, const Document& doc, Value* v);

// Appends the JSON text of v to out. Scalars are written as strings of
// their text form; containers one per line, indented by tabs. Returns false
// when the text would grow beyond kMaxText or memory ran out.
bool write_value(const ValueOps* ops, Value* v, std::string& out);

// The longest text the writer produces: the interpreter measures texts in
// int.
constexpr size_t kMaxText = 0x7FFFFFFE;

}  // namespace oxjson
