#!/usr/bin/env python3
"""The interpreter as a CGI program behind a real web server.

Starts Python's http.server with its CGI handler on a free local port in a
temporary directory whose cgi-bin/ holds a wrapper that execs `oxtal -C` on
the application of site/, then sends real HTTP requests and checks status,
headers, cookies and bodies.

  --group requests   ordinary GET and POST requests, cookies, the round trip
                     through a generated link and a generated form, RYXFILE
  --group hostile    malformed and oversized requests; each must be answered
                     (page or error page) without a crash or a hang

The handler runs each script through a pipe (not with the client's socket
as its standard input), so the server itself reads a POST body of
Content-Length bytes and hands it over; a lying length is sent over a raw
socket whose write side is then closed.
"""
import argparse
import html.parser
import http.server
import os
import random
import shutil
import socket
import stat
import sys
import tempfile
import threading
import urllib.error
import urllib.parse
import urllib.request

TIMEOUT = 60  # seconds for any network wait

ERROR_PAGE_HEAD = (
    "Content-type: text/html\n\n<HTML>\n<HEAD>\n   <META HTTP-EQUIV=\"Content-Type\" "
    "CONTENT=\"text/html; charset=Shift_JIS\">\n   <TITLE>Oxtal error</TITLE>\n</HEAD>\n<BODY>\n\n"
    "<H1>\n<B><FONT SIZE=+3>Oxtal error.</FONT></B></H1>\n<FONT SIZE=+2>CGI protocol error</FONT>\n"
    "<BR><FONT SIZE=+2>")
ERROR_PAGE_TAIL = "</FONT>\n<BR><B><FONT SIZE=+2></FONT></B>\n</BODY>\n</HTML>\n"


def error_page(text):
    return ERROR_PAGE_HEAD + text + ERROR_PAGE_TAIL


def error_body(text):
    """The error page as a client sees it: the header already taken off."""
    return error_page(text).partition("\n\n")[2]


class FullReader:
    """The handler's unbuffered client stream, except that read(n) waits
    for all n bytes (or the end): the stock handler reads a POST body with
    one read, which stops after one receive."""

    def __init__(self, raw):
        self._raw = raw

    def read(self, n=-1):
        if n is None or n < 0:
            return self._raw.read()
        parts, left = [], n
        while left > 0:
            chunk = self._raw.read(left)
            if not chunk:
                break
            parts.append(chunk)
            left -= len(chunk)
        return b"".join(parts)

    def __getattr__(self, name):
        return getattr(self._raw, name)


class Handler(http.server.CGIHTTPRequestHandler):
    have_fork = False  # run scripts through pipes (see above)
    timeout = TIMEOUT

    def setup(self):
        super().setup()
        self.rfile = FullReader(self.rfile)
    cgi_directories = ["/cgi-bin"]
    messages = []

    def log_message(self, fmt, *args):
        Handler.messages.append(fmt % args)


class Site:
    """The temporary server root, the programs and the running server."""

    def __init__(self, oxtal, site):
        self.root = tempfile.mkdtemp(prefix="oxcgi-")
        programs = os.path.join(self.root, "programs")
        www = os.path.join(self.root, "www")
        os.makedirs(os.path.join(www, "cgi-bin"))
        os.makedirs(programs)
        for name in ("app.ryx", "other.ryx"):
            shutil.copy(os.path.join(site, name), programs)
        # one directory above the programs: reachable by "../" only
        shutil.copy(os.path.join(site, "secret.ryx"), self.root)
        wrapper = os.path.join(www, "cgi-bin", "app.cgi")
        with open(wrapper, "w") as f:
            f.write("#!/bin/sh\ncd '%s' || exit 1\nexec '%s' -C app.ryx\n" % (programs, oxtal))
        os.chmod(wrapper, os.stat(wrapper).st_mode | stat.S_IXUSR | stat.S_IXGRP | stat.S_IXOTH)

        for k in [k for k in os.environ if k.startswith("OX_") or k in ("IS_CGI", "HTTP_COOKIE")]:
            del os.environ[k]
        os.environ["OX_LOG"] = os.path.join(self.root, "ryxlog.txt")
        os.environ["OX_LOGSIZE"] = "0"

        handler = lambda *a, **kw: Handler(*a, directory=www, **kw)
        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
        self.server.timeout = TIMEOUT
        self.port = self.server.server_address[1]
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()
        self.url = "http://127.0.0.1:%d/cgi-bin/app.cgi" % self.port

    def close(self):
        self.server.shutdown()
        self.server.server_close()
        shutil.rmtree(self.root, ignore_errors=True)


class Response:
    def __init__(self, status, headers, body):
        self.status, self.headers, self.body = status, headers, body

    def text(self):
        return self.body.decode("latin-1")


def request(url, data=None, headers=None):
    req = urllib.request.Request(url, data=data, headers=headers or {})
    try:
        with urllib.request.urlopen(req, timeout=TIMEOUT) as r:
            return Response(r.status, r.headers, r.read())
    except urllib.error.HTTPError as e:
        return Response(e.code, e.headers, e.read())


def raw_request(site, head, body=b""):
    """Sends a hand-made request, closes the write side, reads the answer."""
    with socket.create_connection(("127.0.0.1", site.port), timeout=TIMEOUT) as s:
        s.sendall(head.replace("\n", "\r\n").encode() + b"\r\n" + body)
        s.shutdown(socket.SHUT_WR)
        chunks = []
        while True:
            chunk = s.recv(65536)
            if not chunk:
                break
            chunks.append(chunk)
    raw = b"".join(chunks)
    status_line, _, rest = raw.partition(b"\r\n")
    # the server's own header lines come first, directly followed by what
    # the script wrote
    while rest.startswith((b"Server: ", b"Date: ")):
        rest = rest.partition(b"\r\n")[2]
    return Response(int(status_line.split()[1]), None, rest)


def post_raw(site, query, content_length, body):
    head = ("POST /cgi-bin/app.cgi%s HTTP/1.0\nHost: 127.0.0.1\n"
            "Content-Type: application/x-www-form-urlencoded\nContent-Length: %s\n" %
            (("?" + query) if query else "", content_length))
    return raw_request(site, head, body)


class Failures:
    def __init__(self):
        self.items = []

    def check(self, what, condition, detail=""):
        if not condition:
            self.items.append("%s%s" % (what, ("\n    " + detail) if detail else ""))


class LinkAndForm(html.parser.HTMLParser):
    """The show link's href, the save form's action and its hidden inputs."""

    def __init__(self):
        super().__init__()
        self.href, self.action, self.hidden = None, None, []
        self._in_form = False

    def handle_starttag(self, tag, attrs):
        a = dict(attrs)
        if tag == "a" and a.get("id") == "show":
            self.href = a.get("href")
        elif tag == "form" and a.get("id") == "save":
            self.action, self._in_form = a.get("action"), True
        elif tag == "input" and self._in_form and (a.get("type") or "").lower() == "hidden":
            self.hidden.append((a.get("name"), a.get("value") or ""))

    def handle_endtag(self, tag):
        if tag == "form":
            self._in_form = False


def exit_failures(site, since):
    """Server messages about scripts that did not end with status 0."""
    return [m for m in Handler.messages[since:] if "exit status" in m or "exit code" in m]


def run_requests(site, f):
    # The start page: header, cookie, link and form.
    r = request(site.url)
    f.check("start page status 200", r.status == 200, str(r.status))
    f.check("start page content type", r.headers.get("Content-type") == "text/html", str(r.headers.items()))
    f.check("start page cookie", (r.headers.get("Set-Cookie") or "").rstrip() == "sid=a%20b; path=/", str(r.headers.items()))
    f.check("start page ends", r.text().rstrip().endswith("<p>END</p>"), r.text())
    page = LinkAndForm()
    page.feed(r.text())
    f.check("show link", page.href == "app.ryx?RYXFUNC=show&RYXARG0=7&RYXARG1=%03%06x+y%06%26%3C%3E%04"
            "&RYXARG2=p%26q+r&RYXARGNUM=3", str(page.href))
    f.check("save form action", page.action == "app.ryx", str(page.action))
    f.check("save form hidden inputs",
            page.hidden == [("RYXFUNC", "save"), ("RYXARGNUM", "2"), ("RYXREF0", "note"), ("RYXARG1", "7")],
            str(page.hidden))

    # Following the link gives the function the values the page had,
    # the array included.
    if page.href:
        r = request(urllib.parse.urljoin(site.url, page.href.replace("app.ryx", "app.cgi", 1)))
        f.check("link round trip", "show n=[7] count=2 a0=[x y] a1=[&<>] text=[p&q r]" in r.text(), r.text())

    # Submitting the form: the field named like the argument supplies it.
    fields = page.hidden + [("note", "written in the form")]
    r = request(site.url, data=urllib.parse.urlencode(fields).encode())
    f.check("form round trip", "save note=[written in the form] n=[7]" in r.text(), r.text())

    # Request cookies.
    r = request(site.url + "?RYXFUNC=cookies", headers={"Cookie": "sid=a%20b; x%20y=1+2"})
    f.check("request cookies", "sid=[a b] other=[1+2]" in r.text() and "absent status 11" in r.text(), r.text())

    # POST and GET carry the same decoding.
    for method in ("GET", "POST"):
        q = "RYXFUNC=report&RYXARG0=%C3%A9t%C3%A9+100%25&RYXARG1=a&RYXARG1=b&RYXARG1=c"
        r = request(site.url + "?" + q) if method == "GET" else request(site.url, data=q.encode())
        f.check(method + " report", "args 2\na [\xc3\xa9t\xc3\xa9 100%] length 10\nb count 3\nEND" in r.text(),
                r.text())

    run_debugged_request(site, f)

    # RYXFILE chooses another program by its bare name.
    r = request(site.url + "?RYXFILE=other.ryx")
    f.check("RYXFILE other.ryx", "other.ryx END" in r.text(), r.text())


REFUSED_FILES = ("../secret.ryx", "..%2Fsecret.ryx", "%2Fetc%2Fpasswd", "..%5Csecret.ryx", ".hidden.ryx",
                 "C:secret.ryx", "sub/app.ryx")


def run_debugged_request(site, f):
    """RYXDEBUG and RYXDEBUGHOST: the program connects to the front-end
    named by the request, stops before its first line, and runs on when
    told to; the page still reaches the client."""
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "debugger"))
    from frontend import PROMPT, hold_ports, listen_on_first_free_port
    lock = hold_ports()
    server = listen_on_first_free_port("127.0.0.1")
    result = {}
    client = threading.Thread(target=lambda: result.update(r=request(
        site.url + "?RYXFUNC=report&RYXARG0=debugged&RYXDEBUG=1&RYXDEBUGHOST=127.0.0.1")))
    client.start()
    try:
        conn, _ = server.accept()
        conn.settimeout(TIMEOUT)
        received = b""

        def read_until(done):
            nonlocal received
            while not done(received):
                data = conn.recv(65536)
                if not data:
                    break
                received += data
            return done(received)

        f.check("debugger: first prompt", read_until(lambda b: PROMPT.search(b) is not None), repr(received))
        conn.sendall(b"cont\n")
        end = b"End of execution, press ENTER to exit program.\n"
        f.check("debugger: end of execution", read_until(lambda b: end in b), repr(received))
        conn.sendall(b"\n")
        client.join(TIMEOUT)
        conn.close()
    except socket.timeout:
        f.check("debugger: the request connected and ran in time", False, repr(result))
    finally:
        server.close()
        lock.close()
    client.join(TIMEOUT)
    r = result.get("r")
    f.check("debugged request answered", r is not None and "a [debugged]" in r.text() and "END" in r.text(),
            r.text() if r else "no answer")


def run_hostile(site, f):
    ok = lambda r: r.status == 200 and "END" in r.text()
    rnd = random.Random(1234)

    # (what, query) through GET: the program runs and answers.
    gets = [
        ("malformed escapes", "RYXFUNC=report&RYXARG0=%zz%4g%%%G1&RYXARG1=x%", "a [%zz%4g%%%G1]"),
        ("escape cut by the end", "RYXFUNC=report&RYXARG0=end%4", "a [end] length 3"),
        ("encoded NUL kept", "RYXFUNC=report&RYXARG0=a%00b", "a [a%00b] length 5"),
        ("control bytes", "RYXFUNC=report&RYXARG0=%05%04%03&RYXARG1=%03%05", "END"),
        ("no pairs at all", "", "END"),
        ("separators only", "&&&==&=&", "END"),
        ("argument number too large", "RYXFUNC=report&RYXARG99999999999=x&RYXREF-1=y&RYXARG0=z", "a [z]"),
        ("60 KB query", "RYXFUNC=report&RYXARG0=" + "%41" * 20000, "length 20000"),
    ]
    for what, query, expect in gets:
        r = request(site.url + ("?" + query if query else ""))
        f.check("GET " + what, ok(r) and expect in r.text(), r.text()[:2000])

    # RYXFILE naming anything but a bare file name: refused, nothing runs.
    for value in REFUSED_FILES:
        r = request(site.url + "?RYXFILE=" + value)
        shown = urllib.parse.unquote(value)
        f.check("RYXFILE %s refused" % value,
                r.headers.get("Content-type") == "text/html" and
                r.text() == error_body("Invalid program file name : " + shown), r.text()[:2000])

    # Bodies the server hands over as they are.
    big = "RYXFUNC=report&RYXARG0=" + "B" * (1 << 20)
    r = request(site.url, data=big.encode())
    f.check("1 MB body", ok(r) and "length %d" % (1 << 20) in r.text(), r.text()[:300])

    many = "&".join(["RYXFUNC=report", "RYXREF0=p9999"] + ["p%d=v%d" % (i, i) for i in range(10000)] +
                    ["RYXARG1=%d" % i for i in range(10000)])
    r = request(site.url, data=many.encode())
    f.check("20,000 parameters", ok(r) and "a [v9999]" in r.text() and "b count 10000" in r.text(),
            r.text()[:300])

    binary = bytes(rnd.randrange(256) for _ in range(65536))
    r = request(site.url + "?x", data=binary, headers={"Content-Type": "application/octet-stream"})
    f.check("binary body", ok(r), r.text()[:300])
    r = request(site.url, data=b"RYXFUNC=report&RYXARG0=" + binary.replace(b"\0", b"") + b"&RYXARG1=q")
    f.check("binary argument", ok(r), r.text()[:300])

    # Lengths that do not describe the body: the error page, then the
    # program's page without parameters.
    lengths = [
        ("longer than the body", "100", b"RYXFUNC=report", "Reading input data failed."),
        ("negative", "-5", b"RYXFUNC=report", "Could not get length of input data."),
        ("not a number", "ten", b"RYXFUNC=report", "Could not get length of input data."),
        ("empty", "", b"", "Could not get length of input data."),
        ("beyond the body limit", "20000000", b"RYXFUNC=report", "Input data too large : 20000000"),
    ]
    for what, length, body, message in lengths:
        r = post_raw(site, "", length, body)
        t = r.text()
        f.check("Content-Length " + what, r.status == 200 and t.startswith(error_page(message)) and
                t.rstrip().endswith("<p>END</p>"), t[:2000])


def run_direct(oxtal, site_dir, f):
    """Requests no web server passes on, given to the program directly."""
    import subprocess
    programs = os.path.join(site_dir, "programs")
    cases = [
        ("unknown method", {"REQUEST_METHOD": "DELETE"}, b"", error_page("Unknown method : DELETE")),
        ("method with markup", {"REQUEST_METHOD": "<b>&"}, b"", error_page("Unknown method : &lt;b&gt;&amp;")),
        ("20-digit length", {"REQUEST_METHOD": "POST", "CONTENT_LENGTH": "9" * 20}, b"x=1",
         error_page("Input data too large : " + "9" * 20)),
        ("no method", {}, b"", "Content-type:text/html\n"),
        ("120 KB query", {"REQUEST_METHOD": "GET",
                          "QUERY_STRING": "RYXFUNC=report&RYXARG0=" + "%4" * 60000}, b"", "Content-type:text/html\n"),
    ]
    for what, env, stdin, start in cases:
        e = {k: v for k, v in os.environ.items() if k not in ("REQUEST_METHOD", "QUERY_STRING", "CONTENT_LENGTH")}
        e.update(env)
        p = subprocess.run([oxtal, "-C", "app.ryx"], cwd=programs, env=e, input=stdin, capture_output=True,
                           timeout=TIMEOUT)
        out = p.stdout.decode("latin-1")
        f.check("direct: " + what, p.returncode == 0 and out.startswith(start) and "END" in out,
                "exit %d\n%s" % (p.returncode, out[:2000]))


def run_stalled_body(oxtal, site_dir, f):
    """A client that sends part of its body and then neither sends more nor
    closes: the program stops waiting for it after its idle limit and
    answers with the error page."""
    import subprocess
    e = dict(os.environ, REQUEST_METHOD="POST", CONTENT_LENGTH="100")
    p = subprocess.Popen([oxtal, "-C", "app.ryx"], cwd=os.path.join(site_dir, "programs"), env=e,
                         stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    p.stdin.write(b"RYXFUNC=report")
    p.stdin.flush()
    output = {}
    reader = threading.Thread(target=lambda: output.update(out=p.stdout.read(), err=p.stderr.read()))
    reader.start()
    try:
        p.wait(timeout=TIMEOUT + 60)  # standard input stays open meanwhile
    except subprocess.TimeoutExpired:
        p.kill()
        p.wait()
        f.check("stalled body: the program ended", False)
    finally:
        p.stdin.close()
        reader.join(TIMEOUT)
    out = output.get("out", b"").decode("latin-1")
    f.check("stalled body: error page", out.startswith(error_page("Reading input data failed.")), out[:2000])


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--oxtal", required=True)
    ap.add_argument("--site", required=True)
    ap.add_argument("--group", choices=("requests", "hostile"), required=True)
    opts = ap.parse_args()

    site = Site(os.path.abspath(opts.oxtal), opts.site)
    f = Failures()
    try:
        since = len(Handler.messages)
        if opts.group == "requests":
            run_requests(site, f)
        else:
            run_hostile(site, f)
            run_direct(os.path.abspath(opts.oxtal), site.root, f)
            run_stalled_body(os.path.abspath(opts.oxtal), site.root, f)
        exits = exit_failures(site, since)
        # a refused RYXFILE runs nothing and ends with status 1; every other
        # request ends with the program's result, 0
        refused = [m for m in exits if m.endswith("exit status 0x1")]
        f.check("exit statuses", len(refused) == (len(REFUSED_FILES) if opts.group == "hostile" else 0) and
                len(refused) == len(exits), "\n    ".join(exits))
        if f.items:
            log = os.path.join(site.root, "ryxlog.txt")
            if os.path.exists(log):
                with open(log, encoding="latin-1") as fh:
                    tail = fh.read()[-4000:]
                f.items.append("log tail:\n" + tail)
    finally:
        site.close()
    if f.items:
        print("FAILED:\n  " + "\n  ".join(f.items))
        return 1
    print("all checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
