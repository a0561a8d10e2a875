// socket.cpp - TCP client operations over BSD sockets.
#include "platform/socket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cctype>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace ox {

namespace {

// Flips only O_NONBLOCK in the descriptor's status flags and keeps the others; false when either
// fcntl call fails.
bool set_blocking(int fd, bool blocking) {
    int flags = ::fcntl(fd, F_GETFL, 0);
    if (flags < 0) return false;
    flags = blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK);
    return ::fcntl(fd, F_SETFL, flags) == 0;
}

// Waits until a non-blocking connect has finished; true when it succeeded.
bool connect_finished(int fd, int timeout_ms) {
    pollfd p{fd, POLLOUT, 0};
    int n;
    do {
        // poll is restarted when a signal interrupts it; a timeout of 0 returns at once and a
        // negative one waits without limit.
        n = ::poll(&p, 1, timeout_ms);
    } while (n < 0 && errno == EINTR);
    // A timeout (n == 0) or a poll failure counts as a failed connect.
    if (n <= 0) return false;
    int error = 0;
    socklen_t len = sizeof error;
    // Writability alone does not prove success: SO_ERROR holds the outcome of the connect, 0 when
    // it succeeded.
    return ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) == 0 && error == 0;
}

// A socket that lands on 0, 1 or 2 (a standard stream was closed) would
// receive the program's own input or output, and 0 stands for "not
// connected" in the link's handle: move it above them.
int away_from_standard(int fd) {
    // Also passes -1 from a failed socket() straight through.
    if (fd < 0 || fd > 2) return fd;
    // F_DUPFD_CLOEXEC takes the lowest free descriptor at 3 or above and sets close-on-exec; the
    // original is closed either way, so a failed move returns -1 without leaking.
    int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    ::close(fd);
    return moved;
}

}  // namespace

bool socket_resolve_ipv4(const char* host, uint32_t* address) {
    if (!host || !*host || !address) return false;
    // Only the first character decides, so a host name that starts with a digit goes to inet_aton
    // and is never looked up by name.
    if (std::isdigit(static_cast<unsigned char>(host[0]))) {
        in_addr a{};
        if (::inet_aton(host, &a) == 0) return false;
        *address = a.s_addr;
        return true;
    }
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host, nullptr, &hints, &found) != 0 || !found) return false;
    *address = reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr.s_addr;
    ::freeaddrinfo(found);
    return true;
}

int socket_connect(uint32_t address, int port, int timeout_ms) {
    int fd = away_from_standard(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (fd < 0) return -1;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    to.sin_addr.s_addr = address;
    bool ok = set_blocking(fd, false);
    if (ok) {
        int r = ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to);
        // A connect that completes at once returns 0; otherwise only EINPROGRESS leads to waiting,
        // and any other errno fails.
        ok = r == 0 || (errno == EINPROGRESS && connect_finished(fd, timeout_ms));
    }
    // Blocking mode is restored so later send and recv calls wait.
    if (ok) ok = set_blocking(fd, true);
    if (!ok) {
        socket_close(fd);
        return -1;
    }
    int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    linger off{};  // no lingering: close returns at once, pending text still goes out
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &off, sizeof off);
    return fd;
}

long socket_send(int fd, const void* data, size_t size) {
    const char* p = static_cast<const char*>(data);
    size_t sent = 0;
    while (sent < size) {
        // MSG_NOSIGNAL makes a write to a closed peer fail with EPIPE instead of raising SIGPIPE.
        ssize_t n = ::send(fd, p + sent, size - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        // A zero-byte send counts as failure, so the loop cannot spin, and bytes already sent are
        // not reported.
        if (n <= 0) return -1;
        sent += size_t(n);
    }
    return long(sent);
}

int socket_receive_byte(int fd, unsigned char* byte) {
    for (;;) {
        ssize_t n = ::recv(fd, byte, 1, 0);
        if (n < 0 && errno == EINTR) continue;
        return n == 1 ? 1 : (n == 0 ? 0 : -1);
    }
}

int socket_peek_byte(int fd, unsigned char* byte, bool wait) {
    for (;;) {
        // MSG_PEEK leaves the byte queued, so a following socket_receive_byte returns that same
        // byte.
        ssize_t n = ::recv(fd, byte, 1, MSG_PEEK | (wait ? 0 : MSG_DONTWAIT));
        if (n == 1) return 1;
        if (n == 0) return -1;
        if (errno == EINTR) continue;
        // EAGAIN arises only without wait, from MSG_DONTWAIT on the otherwise blocking socket.
        return (errno == EAGAIN || errno == EWOULDBLOCK) ? 0 : -1;
    }
}

void socket_close(int fd) {
    // Negative descriptors are ignored, so closing -1 does nothing.
    if (fd < 0) return;
    ::shutdown(fd, SHUT_RDWR);
    ::close(fd);
}

}  // namespace ox
