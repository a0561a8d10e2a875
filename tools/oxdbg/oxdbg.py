#!/usr/bin/env python3
"""oxdbg - a console front-end for the oxtal debugger.

Listens on the first free port of 12345..12354 (the ports `oxtal -d` tries in
order), shows what the interpreter sends, and forwards each line typed.
Ctrl-C sends the break byte, which stops a running program at its next line.
When a debugged run ends, oxdbg waits for the next one; end it with Ctrl-D.
"""
import argparse
import os
import select
import signal
import socket
import sys

FIRST_PORT = 12345
PORT_COUNT = 10
BREAK = b"\x03"
SOURCE_START, SOURCE_END = b"\x10", b"\x05"  # frame a whole-source transfer


def listen_on_first_free_port(address):
    """The interpreter tries the ports in order and takes the first that
    accepts, so a front-end takes the first one it can bind. Returns the
    listening socket and its port, or (None, None) when all are busy."""
    for port in range(FIRST_PORT, FIRST_PORT + PORT_COUNT):
        server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        try:
            server.bind((address, port))
        except OSError:
            server.close()
            continue
        server.listen(1)
        return server, port
    return None, None


def show(data):
    """Writes the interpreter's bytes; the framing bytes of a source
    transfer become marker lines."""
    data = data.replace(SOURCE_START, b"--- source ---\n").replace(SOURCE_END, b"--- end of source ---\n")
    os.write(sys.stdout.fileno(), data)


def session(conn):
    """Trades bytes until the interpreter closes the connection (True) or
    the user ends input (False)."""
    interrupted = []
    previous = signal.signal(signal.SIGINT, lambda *_: interrupted.append(1))
    sources = [conn, sys.stdin]
    try:
        while True:
            if interrupted and sys.stdin in sources:
                interrupted.clear()
                conn.sendall(BREAK)
            try:
                ready, _, _ = select.select(sources, [], [])
            except InterruptedError:
                continue
            if conn in ready:
                data = conn.recv(65536)
                if not data:
                    return sys.stdin in sources
                show(data)
            if sys.stdin in ready:
                line = sys.stdin.readline()
                if not line:
                    # End of input: the interpreter runs on without a
                    # front-end; show what it still sends.
                    conn.shutdown(socket.SHUT_WR)
                    sources.remove(sys.stdin)
                    continue
                conn.sendall(line.rstrip("\r\n").encode("latin-1", "replace") + b"\n")
    except (BrokenPipeError, ConnectionResetError):
        return True
    finally:
        signal.signal(signal.SIGINT, previous)


def main():
    parser = argparse.ArgumentParser(description="console front-end for oxtal -d")
    parser.add_argument("--bind", default="127.0.0.1",
                        help="address to listen on (0.0.0.0 for a remote -D host)")
    parser.add_argument("--once", action="store_true", help="end after the first debugged run")
    options = parser.parse_args()
    server, port = listen_on_first_free_port(options.bind)
    if not server:
        sys.exit("oxdbg: ports %d..%d are all in use" % (FIRST_PORT, FIRST_PORT + PORT_COUNT - 1))
    print("oxdbg: listening on %s:%d; start oxtal -d program.ryx" % (options.bind, port), file=sys.stderr)
    try:
        while True:
            conn, peer = server.accept()
            print("oxdbg: connected from %s" % peer[0], file=sys.stderr)
            with conn:
                more = session(conn)
            print("\noxdbg: the interpreter closed the connection", file=sys.stderr)
            if not more or options.once:
                break
    except KeyboardInterrupt:
        pass
    finally:
        server.close()


if __name__ == "__main__":
    main()
