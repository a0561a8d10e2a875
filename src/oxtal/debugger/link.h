// link.h - the debugger link: the one socket stream over which the debugger
// talks to its front-end.
//
// The interpreter is the TCP client. The front-end listens on one of the ten
// ports kLinkFirstPort .. kLinkFirstPort + 9 of the debugger host; the link
// tries them in order. A port given with the host ("host:7000") is recorded
// in the stream's `port` but not used for connecting.
//
// The link opens lazily, on the first operation that needs it, and reopens
// after a break within a budget of attempts (`attempts`, still allowed).
// Sending never raises SIGPIPE. The record is static and never freed.
#pragma once

#include "oxtal_stream.h"

namespace ox {

constexpr int kLinkFirstPort = 12345;
constexpr int kLinkPortCount = 10;
constexpr int kLinkAttempts = 3;
constexpr int kLinkConnectTimeoutMs = 1000;
// Formatted texts up to this size (terminator included) are formatted in
// place; longer ones are formatted on the heap and sent whole.
constexpr int kLinkFormatArea = 4096;
// The break-in byte a front-end sends to stop a running program.
constexpr unsigned char kBreakByte = 3;

// The process's link stream. Its slots: open(s, "host[:port]", unused)
// connects; puts/putc/printf send; gets reads one line (CR dropped, LF ends
// it, at most size-1 bytes); read(s, buf, 1, 1) is the break-in poll;
// release disconnects; the rest are stubs.
Stream* debugger_link();

// True when the last line `gets` returned was cut at its size limit (the
// rest of that line is still waiting on the connection).
bool link_line_cut(const Stream* s);

}  // namespace ox
