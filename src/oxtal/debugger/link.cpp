// link.cpp - the debugger link's socket stream.
#include "debugger/link.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/socket.h"

namespace ox {

namespace {

bool g_line_cut = false;

int socket_of(const Stream* s) { return int(reinterpret_cast<intptr_t>(s->handle)); }
void set_socket(Stream* s, int fd) { s->handle = reinterpret_cast<void*>(intptr_t(fd)); }
bool connected(const Stream* s) { return s->handle != nullptr; }

void replace_host(Stream* s, const char* host) {
    if (s->host && host && std::strcmp(s->host, host) == 0) return;
    std::free(s->host);
    s->host = host ? strdup(host) : nullptr;
}

void disconnect(Stream* s) {
    if (connected(s)) socket_close(socket_of(s));
    set_socket(s, 0);
}

// Tries the ten ports of the stored host. The host text is kept when every
// port fails, so that a later lazy open tries the same host again.
int connect_link(Stream* s) {
    if (!s->host) replace_host(s, "localhost");
    uint32_t address = 0;
    if (!socket_resolve_ipv4(s->host, &address)) {
        disconnect(s);
        return -1;
    }
    for (int i = 0; i < kLinkPortCount; ++i) {
        int fd = socket_connect(address, kLinkFirstPort + i, kLinkConnectTimeoutMs);
        if (fd > 0) {
            set_socket(s, fd);
            return 0;
        }
    }
    return -1;
}

int link_open(Stream* s, const char* host_text, const char*) {
    if (connected(s)) return 0;
    if (s->attempts > 0) --s->attempts;
    std::string host = "localhost";
    if (host_text) {
        const char* colon = std::strchr(host_text, ':');
        host.assign(host_text, colon ? size_t(colon - host_text) : std::strlen(host_text));
        if (colon) s->port = int32_t(std::strtol(colon + 1, nullptr, 10));
        if (host.empty()) host = "localhost";
    }
    if (s->attempts < 1) return -1;
    replace_host(s, host.c_str());
    return connect_link(s);
}

// Connects lazily, to the stored host; false when the link cannot be opened.
bool ensure_open(Stream* s) { return connected(s) || link_open(s, s->host, nullptr) == 0; }

int link_close(Stream*) { return 0; }

int link_release(Stream* s) {
    disconnect(s);
    std::free(s->host);
    s->host = nullptr;
    return 0;
}

int link_puts(Stream* s, const char* text) {
    if (!ensure_open(s)) return -1;
    return int(socket_send(socket_of(s), text ? text : "", text ? std::strlen(text) : 0));
}

int link_putc(Stream* s, int byte) {
    if (!ensure_open(s)) return -1;
    unsigned char b = static_cast<unsigned char>(byte);
    return int(socket_send(socket_of(s), &b, 1));
}

int link_printf(Stream* s, const char* format, va_list args) {
    if (!ensure_open(s)) return -1;
    char area[kLinkFormatArea];
    va_list again;
    va_copy(again, args);
    int n = std::vsnprintf(area, sizeof area, format, args);
    long sent = -1;
    if (n >= 0 && n < int(sizeof area)) {
        sent = socket_send(socket_of(s), area, size_t(n));
    } else if (n >= 0) {
        std::string big(size_t(n) + 1, '\0');
        std::vsnprintf(big.data(), big.size(), format, again);
        sent = socket_send(socket_of(s), big.data(), size_t(n));
    }
    va_end(again);
    return int(sent);
}

char* link_gets(Stream* s, char* buffer, int size) {
    g_line_cut = false;
    if (!buffer || size < 1 || !ensure_open(s)) return nullptr;
    int stored = 0;
    int fd = socket_of(s);
    unsigned char byte = 0;
    for (;;) {
        if (stored >= size - 1) {
            // Full: a line end that follows right away still belongs to this
            // line; anything else stays for the next call.
            int r;
            while ((r = socket_peek_byte(fd, &byte, true)) == 1 && byte == '\r') socket_receive_byte(fd, &byte);
            if (r != 1) break;  // the next call notices the loss
            if (byte == '\n')
                socket_receive_byte(fd, &byte);
            else
                g_line_cut = true;
            break;
        }
        if (socket_receive_byte(fd, &byte) != 1) {
            // Disconnected; the host stays, so a reconnection goes back to it.
            disconnect(s);
            return nullptr;
        }
        if (byte == '\r') continue;
        if (byte == '\n') break;
        buffer[stored++] = char(byte);
    }
    buffer[stored] = '\0';
    return buffer;
}

// The break-in poll: 1 when the front-end sent something (a break byte is
// taken off the connection, anything else stays for the next gets).
long link_read(Stream* s, void* buffer, size_t size, size_t count) {
    if (size * count != 1 || (size != 1) || !connected(s)) return -1;
    unsigned char byte = 0;
    int r = socket_peek_byte(socket_of(s), &byte, false);
    if (r == 0) return 0;
    if (r < 0) {
        disconnect(s);
        s->attempts = kLinkAttempts;
        return -1;
    }
    if (byte == kBreakByte) socket_receive_byte(socket_of(s), &byte);
    if (buffer) *static_cast<unsigned char*>(buffer) = byte;
    return 1;
}

long link_write(Stream*, const void*, size_t, size_t) { return -1; }
int link_flush(Stream*) { return 0; }
int link_setbuf(Stream*, char*, int, size_t) { return -1; }
int link_rewind(Stream*) { return 0; }
int link_seek(Stream*, long, int) { return -1; }

Stream g_link = {
    nullptr,     link_open,  link_close,  link_release, link_puts,  link_putc,
    link_gets,   link_printf, link_read,  link_write,   link_flush, link_setbuf,
    link_rewind, link_seek,  0,           0,            nullptr,    kLinkFirstPort,
    kLinkAttempts, -1,
};

}  // namespace

Stream* debugger_link() { return &g_link; }

bool link_line_cut(const Stream* s) { return s == &g_link && g_line_cut; }

}  // namespace ox
