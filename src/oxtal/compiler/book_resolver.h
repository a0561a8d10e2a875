// book_resolver.h - the primitive resolver the compiler uses by default: it
// answers from the libraries of a book's library table through the
// primitive manager.
#pragma once

#include "books/book.h"
#include "compiler/prim_resolver.h"

namespace ox {

class BookPrimitiveResolver final : public PrimitiveResolver {
public:
    explicit BookPrimitiveResolver(Book* book) : book_(book) {}
    PrimitiveInfo find(std::string_view name) override;
    PrimitiveInfo find_in(int library, std::string_view name) override;
    std::string primitive_name(int library, int function) override;

private:
    PrimLibrary* library_at(int index) const;
    Book* book_;
};

}  // namespace ox
