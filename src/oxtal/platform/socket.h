// socket.h - the few TCP client operations the debugger link needs, over
// BSD sockets. Descriptors are plain ints; -1 means none.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ox {

// The IPv4 address of a host: a text that begins with a digit is read as a
// dotted address, anything else is resolved by name (its first address).
// The address is in network byte order. False when neither works.
bool socket_resolve_ipv4(const char* host, uint32_t* address);

// Connects a TCP socket to address:port, waiting at most timeout_ms for a
// connect that does not complete at once. On success the socket is blocking,
// has TCP_NODELAY on, does not linger on close and is never one of the
// descriptors 0..2 (so a handle of 0 can mean "not connected"). -1 on failure.
int socket_connect(uint32_t address, int port, int timeout_ms);

// Sends all bytes (retrying short sends); never raises SIGPIPE. The number
// of bytes sent, or -1 when the connection failed.
long socket_send(int fd, const void* data, size_t size);

// Receives one byte, waiting without limit: 1, or 0 when the peer closed the
// connection, -1 on failure.
int socket_receive_byte(int fd, unsigned char* byte);

// Looks at the next byte without removing it: 1 (byte set), 0 when nothing
// is pending (only without wait), -1 when the peer closed the connection or
// it failed. With wait it blocks until a byte arrives.
int socket_peek_byte(int fd, unsigned char* byte, bool wait);

// Shuts the connection down in both directions and closes the socket.
void socket_close(int fd);

}  // namespace ox
