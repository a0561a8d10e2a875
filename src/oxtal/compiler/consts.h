// consts.h - declarations and the constant expressions they use.
//
// A constant expression is folded while it is parsed; its value is an
// initialiser node (books/book.h) owned by whoever holds it, null for "no
// value" (an operand that did not fold, an unknown name). Every function
// here takes ownership of the nodes handed to it. Values travel through the
// parser as int64 words (TokenValue::gen.a).
#pragma once

#include <cstdint>

#include "books/book.h"
#include "compiler/token.h"

namespace ox {

class CodeGen;

InitNode* const_literal(CodeGen& g, const LiteralValue& lit);  // frees a text
InitNode* const_name(CodeGen& g, int32_t name);
// Folds l op r for op one of + - * / % &.
int64_t const_fold(CodeGen& g, char op, int64_t l, int64_t r);
int64_t const_negate(int64_t node);
// Lists: a chain of element nodes linked by `next`, closed into a list node.
int64_t const_list_item(int64_t head, int64_t rest);
int64_t const_chain(int64_t head, int64_t rest);
int64_t const_list_close(int64_t chain);
int64_t const_pair(int64_t key, int64_t value);
// { n : v } (has_value) and { n : }.
int64_t const_fill_array(CodeGen& g, int64_t count, int64_t value, bool has_value);
// An array of `count` elements (`fallback` when count is not an integer
// constant) each holding `element` (nil when null).
InitNode* const_sized(InitNode* count, int32_t fallback, InitNode* element);

// Frees a node with every sibling chained after it (a list still being
// built, dropped by error recovery).
void const_chain_free(int64_t chain);

// `const`/`exconst` name = value.
void define_constant(CodeGen& g, int32_t name, InitNode* value);
// A `global`/`exglobal` item; `with_value` for every form but the plain name.
void declare_global(CodeGen& g, int32_t name, InitNode* value, bool with_value);

}  // namespace ox
