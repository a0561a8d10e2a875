"""A scripted debugger front-end for the system tests: it listens on the
debugger ports, starts the interpreter, and trades command lines and
replies with it over a real TCP connection. Every wait has a time limit, so
a broken interpreter fails a test instead of hanging it."""
import fcntl
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile

WAIT = 30.0  # seconds any single read or process wait may take

PROMPT = re.compile(rb"\((FULL|ABBREV)\) (\S+) : Line (-?\d+) \*> ")
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "..", "tools", "oxdbg"))
import oxdbg  # noqa: E402  (the shipped front-end's port choice)
# Every front-end on this machine (tests of other build directories too)
# holds this lock while it owns the debugger ports.
PORT_LOCK = "/tmp/oxtal-debugger-ports.lock"


def hold_ports():
    """Blocks until this process owns the debugger ports; they stay owned
    while the returned file is open."""
    lock = open(PORT_LOCK, "a")
    fcntl.flock(lock, fcntl.LOCK_EX)
    return lock


def listen_on_first_free_port(address):
    """The port choice of the shipped front-end, with a time limit."""
    server, _ = oxdbg.listen_on_first_free_port(address)
    if not server:
        raise RuntimeError("all debugger ports are busy")
    server.settimeout(WAIT)
    return server


class Session:
    """One interpreter run under a front-end (or, with listen=False, with no
    front-end at all). The fixtures are copied to a scratch directory, which
    is the run's working directory."""

    def __init__(self, oxtal, program, switches=("-d",), args=(), listen=True, connect=True, env=None,
                 address="127.0.0.1", close_stdout=False):
        self.lock = hold_ports()
        self.dir = tempfile.mkdtemp(prefix="oxdbg-")
        for name in os.listdir(HERE):
            if name.endswith(".ryx"):
                shutil.copy(os.path.join(HERE, name), self.dir)
        self.server = listen_on_first_free_port(address) if listen else None
        self.conn = None
        self.pending = b""
        self.proc = subprocess.Popen([oxtal, *switches, program, *args], cwd=self.dir,
                                     stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, env=dict(os.environ, **(env or {})),
                                     preexec_fn=(lambda: os.close(1)) if close_stdout else None)
        if listen and connect:
            self.accept()

    def accept(self):
        self.conn, _ = self.server.accept()
        self.conn.settimeout(WAIT)

    def read_until(self, done):
        """Bytes received until done(bytes) holds; AssertionError on a closed
        connection or a timeout."""
        while not done(self.pending):
            try:
                data = self.conn.recv(65536)
            except socket.timeout:
                raise AssertionError("no reply in time; received so far: %r" % self.pending)
            if not data:
                raise AssertionError("connection closed; received so far: %r" % self.pending)
            self.pending += data
        text, self.pending = self.pending, b""
        return text

    def read_to_end(self):
        """Everything until the interpreter closes the connection."""
        while True:
            try:
                data = self.conn.recv(65536)
            except socket.timeout:
                raise AssertionError("the connection stayed open; received: %r" % self.pending)
            if not data:
                break
            self.pending += data
        text, self.pending = self.pending, b""
        return text

    def read_text(self, marker):
        """Everything up to and including the marker."""
        def done(b):
            return marker in b
        text = self.read_until(done)
        cut = text.index(marker) + len(marker)
        self.pending = text[cut:] + self.pending
        return text[:cut]

    def prompt(self):
        """The reply up to the next prompt: (text before it, its line)."""
        text = self.read_until(lambda b: PROMPT.search(b) is not None)
        m = PROMPT.search(text)
        self.pending = text[m.end():] + self.pending
        return text[:m.start()].decode("latin-1"), m.group(0).decode("latin-1")

    def send(self, data):
        self.conn.sendall(data if isinstance(data, bytes) else data.encode() + b"\n")

    def command(self, line):
        self.send(line)
        return self.prompt()

    def finish(self):
        """Closes the front-end side and waits for the interpreter:
        (exit code, stdout, stderr)."""
        if self.conn:
            self.conn.close()
        if self.server:
            self.server.close()
        try:
            out, err = self.proc.communicate(timeout=WAIT)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            out, err = self.proc.communicate()
            raise AssertionError("the interpreter did not end: %r %r" % (out, err))
        self.cleanup()
        return self.proc.returncode, out.decode("latin-1"), err.decode("latin-1")

    def finish_run(self):
        """Waits for the interpreter with the front-end still listening:
        (exit code, stdout, stderr)."""
        out, err = self.proc.communicate(timeout=WAIT)
        return self.proc.returncode, out.decode("latin-1"), err.decode("latin-1")

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.communicate()
        for s in (self.conn, self.server):
            if s:
                s.close()
        self.cleanup()

    def cleanup(self):
        shutil.rmtree(self.dir, ignore_errors=True)
        self.lock.close()  # releases the ports


def prompt_text(book, line, mode="FULL"):
    return "(%s) %s : Line %d *> " % (mode, book, line)
