// stream.h - constructors of the five stream kinds and the formatted-write
// helper. The record and its operation slots are in oxtal_stream.h; callers
// hold a Stream* and call through its slots without knowing its kind.
//
// Kinds:
//   standard      the process's stdin/stdout/stderr; close only flushes and
//                 release does nothing, so a caller can never close them
//   file          a buffered file of the C library
//   size-limited  a file that wraps around to its start once about `limit`
//                 bytes have been written (the log file)
//   memory        collects output in memory and writes it to its file on
//                 close (compile listings); an empty stream removes the file
//   descriptor    an unbuffered descriptor, puts and printf only (crash dump)
//
// Every constructor returns null, with nothing left allocated, when its file
// cannot be opened. Only `release` frees a stream.
#pragma once

#include <cstdint>

#include "oxtal_stream.h"

namespace ox {

// The three process-wide standard streams (static, never freed).
Stream* std_in();
Stream* std_out();
Stream* std_err();

Stream* file_stream_open(const char* name, const char* mode);
Stream* limited_stream_open(const char* name, const char* mode, int32_t limit);
Stream* memory_stream_open(const char* name, const char* mode);
Stream* descriptor_stream_open(const char* name);

// Packs its arguments and calls the stream's printf slot; -1 for a null stream.
int stream_printf(Stream* s, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Longest file name a memory stream keeps, terminator included.
constexpr int kMemoryStreamNameMax = 512;

// For tests and diagnostics: the bytes a memory stream holds right now
// (null and 0 for any other kind or an empty stream).
const char* memory_stream_data(const Stream* s, size_t* size);

}  // namespace ox
