// book_resolver.cpp - primitive names against a book's library table.
#include "compiler/book_resolver.h"

#include <string>

#include "books/library_hooks.h"
#include "prims/primmgr.h"

namespace ox {

// A book library entry with no library attached falls back to the core library at index 0 and the
// default library at index 1; a missing book or an out-of-range index gives null.
PrimLibrary* BookPrimitiveResolver::library_at(int index) const {
    if (!book_ || index < 0 || index >= book_->libraries.count) return nullptr;
    PrimLibrary* lib = book_->libraries.items[index].library;
    if (!lib && index == 0) lib = core_library();
    if (!lib && index == 1) lib = default_library();
    return lib;
}

PrimitiveInfo BookPrimitiveResolver::find_in(int library, std::string_view name) {
    PrimitiveInfo info;
    PrimLibrary* lib = library_at(library);
    // Names with a NUL byte name no primitive.
    if (!lib || name.find('\0') != std::string_view::npos) return info;
    // Copied into a std::string because the lookup needs NUL-terminated text.
    std::string text(name);
    int row = -1, second = -1;
    uint32_t kinds = lookup_primitive_forms(lib, text.c_str(), &row, &second);
    // An empty PrimitiveInfo (kinds 0) is what tells find to try the next library.
    if (kinds == 0 || row < 0) return info;
    info.kinds = kinds;
    info.function = row;
    info.companion = second;
    info.library = library;
    return info;
}

PrimitiveInfo BookPrimitiveResolver::find(std::string_view name) {
    // Libraries are tried in table order, so the first one that defines the name wins.
    for (int i = 0; book_ && i < book_->libraries.count; ++i) {
        PrimitiveInfo info = find_in(i, name);
        if (info.kinds != 0) return info;
    }
    return PrimitiveInfo{};
}

std::string BookPrimitiveResolver::primitive_name(int library, int function) {
    PrimLibrary* lib = library_at(library);
    const char* name = lib ? ox::primitive_name(lib, function) : nullptr;
    // Empty text when the library or the function is unknown.
    return name ? name : "";
}

}  // namespace ox
