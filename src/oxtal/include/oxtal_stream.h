/*
 * oxtal_stream.h - the stream record through which all text input and output
 * of the interpreter passes (log, debugger link, crash dump, compile listings,
 * the standard streams).
 *
 * A stream is a handle followed by a fixed table of thirteen operations. Every
 * kind of stream is created by copying a constant per-kind template and then
 * filling in the handle, so a caller never needs to know which kind it holds:
 * it just calls through the slots, passing the stream as first argument.
 * Kind-specific state (the wrap-around limit, the socket peer, the
 * descriptor) follows the table.
 *
 * This header is C-compatible: primitive libraries receive streams through
 * LibContext.get_stream and call the slots directly.
 */
#ifndef OXTAL_STREAM_H
#define OXTAL_STREAM_H

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct Stream Stream;

struct Stream {
    void* handle; /* FILE*, socket, descriptor, or memory buffer record */
    int (*open)(Stream* s, const char* name, const char* mode);
    int (*close)(Stream* s);
    int (*release)(Stream* s);
    int (*puts)(Stream* s, const char* text);
    int (*putc)(Stream* s, int byte);
    char* (*gets)(Stream* s, char* buffer, int size);
    int (*printf)(Stream* s, const char* format, va_list args);
    long (*read)(Stream* s, void* buffer, size_t size, size_t count);
    long (*write)(Stream* s, const void* buffer, size_t size, size_t count);
    int (*flush)(Stream* s);
    int (*setbuf)(Stream* s, char* buffer, int mode, size_t size);
    int (*rewind)(Stream* s);
    int (*seek)(Stream* s, long offset, int origin);

    /* kind-specific state */
    int32_t limit;   /* size-limited stream: wrap-around limit in bytes */
    int32_t written; /* size-limited stream: bytes written since the last wrap */
    char* host;      /* socket stream: peer host */
    int32_t port;    /* socket stream: peer port */
    int32_t attempts;/* socket stream: connection attempts still allowed */
    int32_t fd;      /* descriptor stream: the descriptor, -1 once closed */
};

#ifdef __cplusplus
}
#endif

#endif
