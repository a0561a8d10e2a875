// The debugger link against a listening socket in the test: what the
// prompt relies on (line cutting, the break-in poll) and what must never
// happen (overrunning the format area, SIGPIPE, a hang on a lost peer).
#include "debugger/link.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdarg>
#include <string>

namespace {

using namespace ox;

// The debugger ports are shared with the system tests (of any build
// directory): hold their lock while listening on them.
class PortLock {
public:
    PortLock() : fd_(::open("/tmp/oxtal-debugger-ports.lock", O_RDWR | O_CREAT, 0666)) {
        if (fd_ >= 0) ::flock(fd_, LOCK_EX);
    }
    ~PortLock() {
        if (fd_ >= 0) ::close(fd_);
    }

private:
    int fd_;
};

// Listens on the first free debugger port; the link tries them in order.
int listen_on_debugger_port() {
    for (int port = kLinkFirstPort; port < kLinkFirstPort + kLinkPortCount; ++port) {
        int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        int on = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(uint16_t(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd, 1) == 0) return fd;
        ::close(fd);
    }
    return -1;
}

int send_printf(Stream* s, const char* format, ...) {
    va_list args;
    va_start(args, format);
    int n = s->printf(s, format, args);
    va_end(args);
    return n;
}

std::string receive(int fd, size_t size) {
    std::string text;
    char buffer[65536];
    while (text.size() < size) {
        ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        text.append(buffer, size_t(n));
    }
    return text;
}

TEST(DebuggerLink, TalksToTheFrontEndAndSurvivesItsLoss) {
    PortLock lock;
    int server = listen_on_debugger_port();
    ASSERT_GE(server, 0);
    Stream* link = debugger_link();
    link->attempts = kLinkAttempts;

    // The host's port is recorded, not used: the link still finds the server.
    ASSERT_EQ(link->open(link, "127.0.0.1:7000", nullptr), 0);
    EXPECT_EQ(link->port, 7000);
    int peer = ::accept(server, nullptr, nullptr);
    ASSERT_GE(peer, 0);

    // Lines: CR dropped, LF ends, size - 1 bytes at most (a line end right
    // after them still ends that line); the rest waits.
    const char lines[] = "step\r\nabcdefghij\n";
    ASSERT_EQ(::send(peer, lines, sizeof lines - 1, 0), ssize_t(sizeof lines - 1));
    char buffer[5];
    ASSERT_NE(link->gets(link, buffer, sizeof buffer), nullptr);
    EXPECT_STREQ(buffer, "step");
    EXPECT_FALSE(link_line_cut(link));
    ASSERT_NE(link->gets(link, buffer, sizeof buffer), nullptr);
    EXPECT_STREQ(buffer, "abcd");
    EXPECT_TRUE(link_line_cut(link));
    char rest[64];
    ASSERT_NE(link->gets(link, rest, sizeof rest), nullptr);
    EXPECT_STREQ(rest, "efghij");

    // The break-in poll: only the break byte is taken off the connection.
    unsigned char byte = 0;
    EXPECT_EQ(link->read(link, &byte, 1, 1), 0);
    EXPECT_EQ(link->read(link, &byte, 2, 1), -1);
    ASSERT_EQ(::send(peer, "\x03" "g\n", 3, 0), 3);
    for (int i = 0; i < 1000 && link->read(link, &byte, 1, 1) == 0; ++i) ::usleep(1000);
    EXPECT_EQ(byte, 3);
    EXPECT_EQ(link->read(link, &byte, 1, 1), 1);
    EXPECT_EQ(byte, 'g');
    EXPECT_EQ(link->read(link, &byte, 1, 1), 1);  // peeked, still there
    ASSERT_NE(link->gets(link, rest, sizeof rest), nullptr);
    EXPECT_STREQ(rest, "g");

    // A formatted text far longer than the format area arrives whole.
    std::string big(10000, 'x');
    EXPECT_EQ(send_printf(link, "<%s>", big.c_str()), 10002);
    EXPECT_EQ(receive(peer, 10002), "<" + big + ">");

    // The front-end goes away: the poll notices and restores the budget;
    // sending to a lost peer fails instead of raising SIGPIPE.
    ::close(peer);
    ::close(server);
    long r = 0;
    for (int i = 0; i < 1000 && (r = link->read(link, &byte, 1, 1)) == 0; ++i) ::usleep(1000);
    EXPECT_EQ(r, -1);
    EXPECT_EQ(link->attempts, kLinkAttempts);
    EXPECT_EQ(link->puts(link, "nobody listens\n"), -1);
    EXPECT_EQ(link->gets(link, rest, sizeof rest), nullptr);
    // Two reconnection attempts of the budget are spent, the third is refused.
    EXPECT_EQ(link->attempts, 1);
    EXPECT_EQ(link->open(link, nullptr, nullptr), -1);
    EXPECT_EQ(link->attempts, 0);
    link->release(link);
}

}  // namespace
