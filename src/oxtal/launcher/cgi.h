// cgi.h - CGI request mode: the request is read from the CGI environment
// and standard input, decoded into parameter lists that stay attached to the
// runtime context, and its reserved RYX* parameters steer the run (program
// file, function, arguments, log level, debugging). Request errors are
// answered with a small HTML error page on standard output; the program
// still runs, without parameters.
//
// A parameter list is one block of n + 1 ParamRecords linked in order: the
// first (kind 6) holds the decode buffer in its name, the others point
// into that buffer. Free a list with cgi_free_list.
#pragma once

#include <cstddef>

#include "launcher/runtime.h"

namespace ox {

// Largest request body read from standard input. A larger CONTENT_LENGTH is
// refused before anything is read or allocated.
constexpr long kCgiMaxBody = 16L << 20;
// How long reading the body may wait for the next bytes from standard input
// before the request counts as truncated: a client that stops sending cannot
// hold the process forever.
constexpr int kCgiReadIdleSeconds = 30;
// Argument numbers a request may set through RYXARGn and RYXREFn are below
// this; higher ones are ignored (and logged) rather than growing the
// argument table without bound.
constexpr int kCgiMaxArgs = 1024;

constexpr const char* kCgiProtocolError = "CGI protocol error";

// The request text (owned by the caller, free with xfree) or null; every
// failure writes the error page to out first.
char* cgi_read_request(const char* method, const char* content_length, const char* query_string, Stream* in,
                       Stream* out);

// With a null list: the number of pairs of the text. With a list of that
// many records plus one: fills and links it. Returns the pair count.
int cgi_parse_query(const char* text, ParamRecord* list);
int cgi_parse_cookies(const char* text, ParamRecord* list);

// A zeroed list for pairs pairs (plus its first record).
ParamRecord* cgi_new_list(int pairs);
void cgi_free_list(ParamRecord* list);

// Takes the reserved parameters of the list as instructions to the context
// and the request, and marks each record with its kind.
void cgi_apply_parameters(RuntimeContext* context, ProgramRequest* request, ParamRecord* list);

// Writes the error page with the title and the formatted text (cut at about
// 1 KB, HTML special characters escaped) to out and flushes it.
void cgi_error_page(Stream* out, const char* title, const char* format, ...) __attribute__((format(printf, 3, 4)));

// Whether a RYXFILE value may name the program: a bare file name found
// through the program search path, never a path.
bool cgi_program_name_allowed(const char* name);

// The start-up step of CGI mode: decodes the request and the cookies into
// the context and the request.
int cgi_decode_request(RuntimeContext* context, ProgramRequest* request);

// Registers cgi_decode_request as the start-up's CGI decoder.
void install_cgi();

}  // namespace ox
