// msgfile.h - message files: translated string constants per book and
// language.
//
// A message source (".msg.<lang>") pairs key texts with translations; the
// compiled message file (".mex.<lang>") holds the book's whole translated
// string-constant table in the image format. Both live under the message
// root with the placement rules of images (subdirectory ".ryxmsg" by
// default). Attaching replaces the book's string constants entry by entry,
// so the code is unchanged and PUSH_STRING yields the translated text.
#pragma once

#include <ctime>
#include <string>

namespace ox {

struct Book;
struct BookRegistry;

struct MessagePath {
    std::string path;
    bool exists = false;
    struct timespec mtime {};
};

// Builds the compiled and source message paths of a book whose base file is
// source_path (or, without one, image_path) for `language` under `root`.
// False when no path can be built.
bool message_paths(const char* source_path, const char* image_path, const char* language, const char* root,
                   MessagePath* compiled, MessagePath* source);

// Applies a message source to the book's string constants; the number of
// constants translated, or -1 when the file cannot be read.
int messages_parse(Book* book, const char* message_source_path);

// Attaches the book's messages for the registry's context (its language and
// message root): loads the compiled file when it is current, else parses the
// message source and writes a new compiled file.
void messages_attach(BookRegistry* registry, Book* book);

// The bucket of a text among the 101 of the message matcher (ELF hash).
unsigned message_bucket(const char* text);

}  // namespace ox
