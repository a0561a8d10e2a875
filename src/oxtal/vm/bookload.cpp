// bookload.cpp - the installed book loader.
#include "vm/bookload.h"

namespace ox {

namespace {
BookLoader g_loader;
}

void set_book_loader(const BookLoader* loader) { g_loader = loader ? *loader : BookLoader{}; }
const BookLoader& book_loader() { return g_loader; }

}  // namespace ox
