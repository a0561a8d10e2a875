// image.h - book images (.ryb): writing, reading and probing.
//
// An image is a sequence of records, each a tag byte and a payload of known
// size, in one fixed order (image_format.h). The writer and the reader are
// strict mirrors: the reader is a state machine that accepts exactly the
// record sequence the writer produces and rejects everything else - a wrong
// tag, a record out of order, a count or length beyond the end of the data,
// a name or string offset that does not start the next text of its blob, an
// index outside its table, a code offset outside the code, trailing bytes.
// It also verifies the code (code_verify) so the interpreter can trust every
// loaded instruction. A refused image is freed completely and, at log level 2
// or more, "FileManager : failed to load binary file." is logged.
//
// The writer assembles the whole image in memory (blob sizes are known before
// the blob records are emitted, so no placeholder has to be rewritten) and
// hands it to the stream in one write: it never leaves a half-formatted image
// because of a value it cannot store. Fields the format keeps in 16 or 8 bits
// (name indices of functions, parameters and locals, local slots, initialiser
// targets, library names, parameter positions) are checked first: a book
// whose values do not fit is refused with -1, never written with wrapped
// values.
#pragma once

#include <cstddef>
#include <cstdint>

#include "books/book.h"
#include "oxtal_stream.h"

namespace ox {

inline constexpr int32_t ImageVersion = 107;
// Deepest nesting of initialiser nodes an image may hold.
inline constexpr int MaxInitDepth = 256;

// Writes the book's image to an open stream; 0, or -1 when the book cannot be
// stored or the write fails.
int book_save(Stream* stream, const Book* book);
// Reads an image from the stream (to its end) and returns a new book, or null.
Book* book_load(Stream* stream);
// Reads only the header (version, permanent flag, book name) and checks the
// version; 0 when it is an image of this format, -1 otherwise. The stream is
// left after the header.
int book_probe_header(Stream* stream);

// The same over memory. book_image_bytes returns a buffer allocated with
// xmalloc (the caller frees it with xfree).
int book_image_bytes(const Book* book, uint8_t** data, size_t* size);

enum LoadFlags : unsigned {
    // For tools that only look at an image: library records are taken as
    // stored (found when the library hooks can find them, no version check),
    // so a book can be listed on a machine without its libraries. A book
    // loaded this way must not be run.
    LoadInspect = 1,
};
Book* book_load_bytes(const uint8_t* data, size_t size, unsigned flags = 0);

// Compiled message files: an image header followed by the string-constant
// section. book_save_strings writes the book's header and string table;
// book_load_strings replaces the book's string table by the one stored in the
// stream, which must hold exactly as many strings. 0 or -1.
int book_save_strings(Stream* stream, const Book* book);
int book_load_strings(Stream* stream, Book* book);

// Checks the book's code: every instruction complete, every jump target,
// function entry and error label on an instruction boundary inside the code,
// every string index and library index inside its table. Returns true when
// the code is sound; otherwise false and, when `why` is given, a short reason.
bool code_verify(const Book* book, const char** why);

}  // namespace ox
