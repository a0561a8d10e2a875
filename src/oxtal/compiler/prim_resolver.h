// prim_resolver.h - how the compiler asks which primitives a book can call.
//
// The lexer turns an identifier into a primitive token when one of the
// libraries in the book's library table has a row of that name; the token
// kind follows from the union of the kinds of the row and of its unnamed
// second-form row (OX_KIND_* bits of oxtal_prim.h). The libraries themselves
// belong to the primitive manager and the book; the compiler only sees them
// through this interface, which answers against the book's table as it is at
// the moment of the call (so a library added by `require` counts from then on).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace ox {

struct PrimitiveInfo {
    uint32_t kinds = 0;   // union of the row's kinds and its second form's; 0: not found
    int function = -1;    // row number of the named row
    int companion = -1;   // row number of the second form, -1 when there is none
    int library = -1;     // index in the book's library table
};

class PrimitiveResolver {
public:
    virtual ~PrimitiveResolver() = default;

    // Asks every library of the book's table in order; the first that has the
    // name (compared without regard to case) answers. Not found: kinds 0.
    virtual PrimitiveInfo find(std::string_view name) = 0;

    // The same question for one entry of the book's library table only
    // (entry 0 is the interpreter's own library, CORE).
    virtual PrimitiveInfo find_in(int library, std::string_view name) = 0;

    // The name of a library's primitive as messages show it; empty when the
    // row does not exist.
    virtual std::string primitive_name(int library, int function) = 0;
};

}  // namespace ox
