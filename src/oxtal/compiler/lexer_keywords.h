// lexer_keywords.h - the scanner's fixed words (compared without regard to case).
#pragma once

#include <string_view>

#include "compiler/token.h"

namespace ox {

struct Keyword {
    const char* word;  // lower case
    int token;
    int value;  // TK_INTEGER: the integer; TK_STRING: the one character of the text
};

// The keyword spelled by exactly `word`, or null.
const Keyword* find_keyword(std::string_view word);

}  // namespace ox
