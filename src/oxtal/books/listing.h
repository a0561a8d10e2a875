// listing.h - readable listings of books: their tables and their code, one
// instruction per line with operands resolved (names, strings, primitives,
// operators, jump targets as code offsets) and line marks. Used by the
// oxlist tool, by code-generation tests (which compare code listings) and
// for diagnostics.
#pragma once

#include <cstdint>
#include <string>

#include "books/book.h"

namespace ox {

enum ListingParts : unsigned {
    ListTables = 1u << 0,  // header, names, strings, libraries, globals, ...
    ListCode = 1u << 1,    // the instruction stream
    ListAll = ListTables | ListCode,
};

std::string book_listing(const Book* book, unsigned parts = ListAll);

// One instruction per line for code offsets [from, to) of the book, with the
// same line format as the code part of book_listing (no line marks or
// function headers): "0005  PUSH_NAME        x".
std::string code_listing(const Book* book, uint32_t from, uint32_t to);

// One text rendered as a quoted, escaped literal ("a\tb").
std::string quote_text(const char* text);

}  // namespace ox
