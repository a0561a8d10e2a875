#!/usr/bin/env python3
"""System tests of the debugger and its TCP link: each case drives
`oxtal -d` (or the log target "STDDEB") from a scripted front-end.

Usage: debugger_test.py OXTAL CASE"""
import os
import random
import shutil
import subprocess
import sys
import tempfile
import time

from frontend import HERE, WAIT, Session, hold_ports, prompt_text

BOOK = "report.ryb"  # the book name shown is the file part of the image path
REPORT_OUT = "3\n6\n2\n"

# report.ryx, lines worth knowing
ADD_FIRST, ADD_SUM, ADD_RETURN = 3, 4, 5
TWICE_CALL = 10
MAIN_FIRST, Y_LINE, Z_LINE, ARR_LINE, H_LINE, PRINT_Y = 14, 15, 16, 17, 18, 19
W_LINE = 21


def expect(cond, what, got=None):
    if not cond:
        raise AssertionError(what + ("" if got is None else "\n--- got:\n%s" % (got,)))


def expect_prompt(prompt, line, book=BOOK, mode="FULL"):
    expect(prompt == prompt_text(book, line, mode), "prompt at line %d" % line, prompt)


def run_to(s, line):
    """Sets a breakpoint on line, continues to it and clears it again."""
    s.command("break %d" % line)
    text, prompt = s.command("cont")
    expect(text == "break at line : %d\n" % line, "break message for line %d" % line, text)
    expect_prompt(prompt, line)
    s.command("breakdel %d" % line)


def end_run(s, expected_out=REPORT_OUT, code=0):
    """Continues to the end of execution, answers the wait, checks the run."""
    s.send("cont")
    text = s.read_text(b"End of execution, press ENTER to exit program.\n").decode()
    expect(text.endswith("End of execution, press ENTER to exit program.\n"), "end of execution", text)
    s.send("")
    rc, out, err = s.finish()
    expect(rc == code, "exit code %d" % code, (rc, out, err))
    expect(out == expected_out, "program output", out)


# --- cases ---------------------------------------------------------------------

def case_stepping(oxtal):
    """First stop without message at the first marked line; step, next over
    a call, leave, and the end-of-execution wait."""
    s = Session(oxtal, "report.ryx")
    try:
        text, prompt = s.prompt()
        expect(text == "", "no message before the first prompt", text)
        expect_prompt(prompt, ADD_FIRST)
        run_to(s, Y_LINE)
        # next steps over the call of add on line 15 and stops on line 16
        text, prompt = s.command("next")
        expect((text, prompt) == ("", prompt_text(BOOK, Z_LINE)), "next over a call", (text, prompt))
        # step goes into twice, then into add
        expect_prompt(s.command("step")[1], 9)
        expect_prompt(s.command("s")[1], TWICE_CALL)
        expect_prompt(s.command("s")[1], ADD_FIRST)
        expect_prompt(s.command("s")[1], ADD_SUM)
        # leave add: back in twice at the line of the call, then next line
        expect_prompt(s.command("leave")[1], TWICE_CALL)
        expect_prompt(s.command("S")[1], 11)
        # next at the end of a function stops in its caller
        expect_prompt(s.command("next")[1], Z_LINE)
        expect_prompt(s.command("next")[1], ARR_LINE)
        # a line that ends with CR LF is the same command
        s.send(b"step\r\n")
        expect_prompt(s.prompt()[1], H_LINE)
        end_run(s)
    finally:
        s.kill()


def case_breakpoints(oxtal):
    """break by line, by function, by file:target, and main; list;
    breakdel; disable/enable; break places that resolve to nothing."""
    s = Session(oxtal, "report.ryx")
    try:
        s.prompt()
        for place in ("20", "twice", "report.ryx:\tadd", "report.ryx:"):
            s.command("break " + place)
        for place in (":", "x:", "999999", "-5", "nosuch", "missing.ryx:3", "report.ryx:99999", "\t"):
            s.command("bs " + place)
        text, _ = s.command("list")
        expect(text == "break points :\n\t%s:line %d\n\t%s:line %d\n\t%s:line %d\n\t%s:line %d\n"
               % (BOOK, ADD_FIRST, BOOK, 9, BOOK, MAIN_FIRST, BOOK, 20), "breakpoint list", text)
        s.command("bd main")
        s.command("bd " + str(ADD_FIRST))
        text, _ = s.command("l")
        expect(text == "break points :\n\t%s:line 9\n\t%s:line 20\n" % (BOOK, BOOK), "list after breakdel", text)
        # a blank or comment line selects the next marked line
        s.command("break 7")
        expect(s.command("list")[0].count("line 9") == 1, "line 7 lands on line 9")
        s.command("disable")
        end_run(s)
    finally:
        s.kill()


def case_breakpoint_stops(oxtal):
    """Breakpoints stop with their message; enable brings them back."""
    s = Session(oxtal, "report.ryx")
    try:
        s.prompt()
        s.command("bs twice")
        s.command("bs 20")
        s.command("d")
        s.command("e")
        text, prompt = s.command("g")
        expect(text == "break at line : 9\n", "stop in twice", text)
        expect_prompt(prompt, 9)
        text, prompt = s.command("g")
        # the jump over twice's body lies on line 9 as well: twice is entered after it
        if text == "break at line : 9\n":
            text, prompt = s.command("g")
        expect(text == "break at line : 20\n", "stop on line 20", text)
        expect_prompt(prompt, 20)
        end_run(s)
    finally:
        s.kill()


def report_source():
    with open(os.path.join(HERE, "report.ryx"), "rb") as f:
        return f.read()


def listing(lines, marked):
    """What print shows of report.ryx: the lines, one marked."""
    all_lines = report_source().decode().split("\n")
    return "".join(("*%4d | " if n == marked else " %4d | ") % n + all_lines[n - 1] + "\n" for n in lines)


def case_print(oxtal):
    """The source window: whole source near the top, +N/-N windows, the
    whole-source transfer, and numbers far outside the source."""
    s = Session(oxtal, "report.ryx")
    try:
        s.prompt()
        run_to(s, ADD_RETURN)
        text, _ = s.command("print")
        expect(text == listing(range(1, 36), ADD_RETURN), "print on line 5 lists the whole source", text)
        run_to(s, 20)
        text, _ = s.command("print +3")
        expect(text == listing(range(13, 34), 20), "print +3 on line 20", text)
        text, _ = s.command("p -2")
        expect(text == listing(range(8, 29), 20), "print -2 on line 20", text)
        text, _ = s.command("p -10")
        expect(text == listing(range(1, 21), 20), "print -10 on line 20 (a window from line 0)", text)
        text, _ = s.command("p 30")
        expect(text == listing(range(20, 36), 30), "print 30", text)
        for far in ("+2147483647", "+99999999999999999999", "2147483647"):
            text, _ = s.command("p " + far)
            expect(text == "", "print " + far, text)
        text, _ = s.command("p -2147483648")
        expect(text == listing(range(1, 36), 20), "print far before the start", text)
        s.send("printall")
        data = s.read_text(b"\x05")
        expect(data == b"\x10" + report_source() + b"\x05", "printall framing", data)
        expect_prompt(s.prompt()[1], 20)
    finally:
        s.kill()


def case_display(oxtal):
    """eval with a local, FULL and ABBREV display of nested arrays and
    hashes, set with a bad argument, eval of nothing and of bad syntax."""
    s = Session(oxtal, "report.ryx")
    try:
        s.prompt()
        run_to(s, ADD_RETURN)
        expect(s.command("E c + 100")[0] == "103\n", "eval with a local")
        expect(s.command("eval a")[0] == "1\n", "eval of an argument")
        expect(s.command('E length("abcd")')[0] == "4\n", "eval calling a primitive")
        # a name the expression assigns becomes a local of the running function
        expect(s.command("E fresh = 7")[0] == "7\n", "eval assigning a new name")
        expect(s.command("E fresh * c")[0] == "21\n", "the new local keeps its value")
        run_to(s, PRINT_Y)
        expect(s.command("E arr")[0] == "{1, {2, 3}, {'k' => v, 'n' => {4}}}\n", "full display",
               s.command("E arr")[0])
        expect(s.command("E h")[0] == "{'one' => 1, 'two' => {1, 2}}\n", "full hash")
        expect(s.command("E \"text\"")[0] == "text\n", "string display")
        expect(s.command("E")[0] == "", "empty eval shows nothing")
        expect(s.command("E 1 +")[0] == "NULL\n", "bad syntax shows NULL")
        _, prompt = s.command("set x")
        expect_prompt(prompt, PRINT_Y, mode="FULL")
        _, prompt = s.command("set abbrev")
        expect_prompt(prompt, PRINT_Y, mode="ABBREV")
        expect(s.command("E arr")[0] == "{_A_}\n", "abbreviated array")
        expect(s.command("E h")[0] == "{_H_}\n", "abbreviated hash")
        expect(s.command("E y")[0] == "3\n", "abbreviated scalar")
        _, prompt = s.command("set full")
        expect_prompt(prompt, PRINT_Y, mode="FULL")
        text, _ = s.command("view x")
        expect(text == "This command is temporary unavailable, \nUse 'E' command instead.\n", "view", text)
        end_run(s)
    finally:
        s.kill()


def case_trace_info_memory(oxtal):
    s = Session(oxtal, "report.ryx")
    try:
        s.prompt()
        s.command("break twice")
        s.command("g")
        s.command("g")  # past the jump on line 9, into twice
        s.command("bd twice")
        run_to(s, ADD_RETURN)
        text, _ = s.command("trace")
        expect(text == "current stack status\ncall trace\nlocal stack dump\n c=6\n"
               "#0 %s:   5  add(3, 3)\n#1 %s:  10  twice(3)\n#2 %s:  16  main()\n" % (BOOK, BOOK, BOOK),
               "stack trace", text)
        text, _ = s.command("info")
        lines = text.split("\n")
        expect(lines[0] == "VM version : 0.53" and lines[1] == "Number of program file loaded : 1"
               and lines[2].startswith("Stack usage : ") and lines[2].endswith(" % ")
               and lines[3] == "Current running program : " + BOOK and lines[4] == "", "info", text)
        text, _ = s.command("m")
        expect(text.startswith("--- object memory statistics ---\n") and " memory elements\n" in text
               and text.endswith("--- end of object memory statistics ---\n"), "memory", text)
        end_run(s)
    finally:
        s.kill()


def case_help(oxtal):
    s = Session(oxtal, "report.ryx")
    try:
        s.prompt()
        text, _ = s.command("?")
        lines = text.split("\n")
        expect(lines[0] == "Commands:" and len(lines) == 24 and lines[-1] == "", "help size", text)
        expect(lines[1] == "   print(p) [[+/-]NUM]    :print source code(+/- 10 lines)", "help print", lines[1])
        expect(lines[6] == "   breakdel(bd) BREAK_SPEC :delete break point", "long entries get one blank", lines[6])
        expect(lines[19] == "NA write(W) FILE_NAME PROGRAM_CONTENT :write program source", "NA write", lines[19])
        expect(lines[20] == "   set a/f                :set debugger (output) mode, a-abbrev, f-full", "set", lines[20])
        expect(lines[21] == "NA frame(f) INDEX         :set current stack frame position to INDEX.", "NA frame",
               lines[21])
        # commands without a handler and unknown words just prompt again
        for line in ("write a b", "frame 1", "W", "bogus", "PRINT", "", "   "):
            text, prompt = s.command(line)
            expect(text == "", "ignored: %r" % line, text)
            expect_prompt(prompt, ADD_FIRST)
        s.send("quit")
        rc, out, _ = s.finish()
        expect(rc == 0 and out == "", "quit ends with 0 before any output", (rc, out))
    finally:
        s.kill()


def case_hostile(oxtal):
    """Overlong lines, NUL bytes and control bytes never crash the prompt
    and never run the tail of a cut line as a command of its own."""
    s = Session(oxtal, "report.ryx")
    try:
        s.prompt()
        s.send(b"x" * 10240 + b"quit\n")
        expect_prompt(s.prompt()[1], ADD_FIRST)
        s.send(b"p" + b" " * 300 + b"\n")
        expect_prompt(s.prompt()[1], ADD_FIRST)
        s.send(b"E 1\x00+2\n")
        expect_prompt(s.prompt()[1], ADD_FIRST)
        s.send(b"\x00\x01\x02\xff\n")
        expect_prompt(s.prompt()[1], ADD_FIRST)
        s.send(b"bs " + b"9" * 5000 + b"\n")
        expect_prompt(s.prompt()[1], ADD_FIRST)
        s.send(b"E " + b"(" * 240 + b"\n")
        expect_prompt(s.prompt()[1], ADD_FIRST)
        expect_prompt(s.command("step")[1], 9)
        s.send("quit")
        rc, _, _ = s.finish()
        expect(rc == 0, "quit", rc)
    finally:
        s.kill()


def case_break_in(oxtal):
    """The break byte stops a looping program; a command line sent while it
    runs stops it too and is then read as the first command."""
    s = Session(oxtal, "spin.ryx")
    try:
        s.prompt()
        s.send("cont")
        time.sleep(0.2)
        s.send(b"\x03")
        text, prompt = s.prompt()
        expect(text == "" and prompt in [prompt_text("spin.ryb", n) for n in (3, 4, 5)],
               "break-in stop inside the loop", (text, prompt))
        s.send("cont")
        time.sleep(0.2)
        s.send("info")
        text, prompt = s.prompt()
        expect(text == "", "stop before the command runs", text)
        text, prompt = s.prompt()
        expect(text.startswith("VM version : 0.53\n") and "spin.ryb" in text, "the sent line is the first command",
               text)
        s.send("q")
        rc, _, _ = s.finish()
        expect(rc == 0, "quit ends with exit code 0", rc)
    finally:
        s.kill()


def case_frontend_leaves(oxtal):
    """A front-end that goes away leaves the program running to its end."""
    s = Session(oxtal, "report.ryx")
    try:
        s.prompt()
        s.conn.close()
        s.conn = None
        s.server.close()
        s.server = None
        rc, out, _ = s.finish()
        expect(rc == 0 and out == REPORT_OUT, "runs to its end", (rc, out))
    finally:
        s.kill()


def case_no_frontend(oxtal):
    """With nobody listening the ports refuse at once and the program runs."""
    s = Session(oxtal, "report.ryx", listen=False)
    try:
        rc, out, _ = s.finish()
        expect(rc == 0 and out == REPORT_OUT, "runs without a front-end", (rc, out))
    finally:
        s.kill()


def case_error(oxtal):
    """An instruction error stops with its line and message."""
    s = Session(oxtal, "fails.ryx")
    try:
        s.prompt()
        text, prompt = s.command("g")
        expect(text == '2 : function "nosuch" not found\n', "error message", text)
        expect_prompt(prompt, 2, book="fails.ryb")
        s.send("g")
        text = s.read_text(b"End of execution, press ENTER to exit program.\n").decode()
        s.send("")
        rc, out, _ = s.finish()
        expect(rc == 255 and out == "", "the run ends with -1", (rc, out))
    finally:
        s.kill()


def case_restart(oxtal):
    """run restarts the current program from its first line; run with a
    missing file says so and restarts the current one; run with a file
    makes it the program."""
    s = Session(oxtal, "report.ryx")
    try:
        s.prompt()
        run_to(s, W_LINE)
        text, prompt = s.command("run")
        expect(text == "", "restart", text)
        expect_prompt(prompt, ADD_FIRST)
        text, prompt = s.command("R missing.ryx")
        expect(text == "file load error\n", "missing file", text)
        expect_prompt(prompt, ADD_FIRST)
        text, prompt = s.command("run other.ryx")
        expect(text == "", "other program", text)
        expect_prompt(prompt, 1, book="other.ryb")
        end_run(s, expected_out="3\n6\nother\ndone\n")
    finally:
        s.kill()


def case_log_to_debugger(oxtal):
    """The log target STDDEB sends log lines over the link, opened lazily
    without -d, to the host -D names."""
    s = Session(oxtal, "fails.ryx", switches=("-L", "STDDEB", "-D", "127.0.0.2"), address="127.0.0.2")
    try:
        text = s.read_text(b"stopping execution on fatal error\n").decode()
        expect('function "nosuch" not found\n' in text and "fails.ryb (   2)" in text, "log lines", text)
        rc, _, _ = s.finish()
        expect(rc == 255, "exit code", rc)
    finally:
        s.kill()


def case_host_and_port(oxtal):
    """-D host:port connects to the debugger ports of that host (the port
    given is not used for connecting); a dotted address works too."""
    for host, address in (("localhost:7000", "127.0.0.1"), ("127.0.0.2", "127.0.0.2")):
        s = Session(oxtal, "report.ryx", switches=("-d", "-D", host), address=address)
        try:
            expect_prompt(s.prompt()[1], ADD_FIRST)
            s.send("quit")
            rc, _, _ = s.finish()
            expect(rc == 0, "quit", rc)
        finally:
            s.kill()


def case_debugger_statement(oxtal):
    """OX_DEBUG switches the debugger on like -d; the debugger statement
    stops a running program at the next line, without a message."""
    s = Session(oxtal, "pause.ryx", switches=(), env={"OX_DEBUG": "1"})
    try:
        text, prompt = s.prompt()
        expect(text == "", "no message", text)
        expect_prompt(prompt, 1, book="pause.ryb")
        text, prompt = s.command("cont")
        expect(text == "", "no message at the debugger statement", text)
        expect_prompt(prompt, 3, book="pause.ryb")
        end_run(s, expected_out="2\n")
    finally:
        s.kill()


def case_tracing_alone(oxtal):
    """Line tracing without the debugger never reaches for the front-end,
    not even at an error or a debugger statement."""
    for program, code, out in (("pause.ryx", 0, "2\n"), ("fails.ryx", 255, "")):
        s = Session(oxtal, program, switches=("-T", "6", "-L", "trace.txt"), connect=False)
        try:
            rc, stdout, _ = s.finish_run()
            expect((rc, stdout) == (code, out), "the run", (rc, stdout))
            s.server.setblocking(False)
            try:
                s.server.accept()
                connected = True
            except BlockingIOError:
                connected = False
            expect(not connected, "no connection to the front-end")
        finally:
            s.kill()


def case_closed_stdout(oxtal):
    """With standard output closed the link's socket does not take its
    place: the program's output never reaches the front-end."""
    s = Session(oxtal, "pause.ryx", switches=("-d", "-L", "STDERR"), close_stdout=True)
    try:
        expect_prompt(s.prompt()[1], 1, book="pause.ryb")
        expect_prompt(s.command("cont")[1], 3, book="pause.ryb")
        s.send("cont")
        text = s.read_text(b"End of execution, press ENTER to exit program.\n").decode()
        s.send("")
        text += s.read_to_end().decode("latin-1")
        expect(text == "End of execution, press ENTER to exit program.\n", "nothing but the debugger's text", text)
        s.finish()
    finally:
        s.kill()


def case_random_commands(oxtal):
    """Hundreds of command lines made of every command word and hostile
    arguments: the prompt answers each one and the program keeps running."""
    words = ["print", "p", "printall", "P", "enable", "e", "disable", "d", "break", "bs", "breakdel", "bd",
             "list", "l", "step", "s", "next", "S", "cont", "g", "leave", "L", "memory", "m", "trace", "t",
             "view", "v", "info", "i", "eval", "E", "write", "W", "set", "frame", "f", "help", "?", "x"]
    pieces = [":", "x:", "spin.ryx:", "spin.ryx:4", ":main", "-5", "+2147483647", "-2147483648", "99999999999",
              "0", "+", "-", "a", "f", "\t", "n + 1", "n = 0", "(((", ")", "\"", "{1, {", "'", "%s%n%d",
              "\\", "n[1]", "nosuch(", "x" * 300, "\x01\x7f\xff"]
    rng = random.Random(20261213)
    s = Session(oxtal, "spin.ryx")
    try:
        s.prompt()
        for _ in range(400):
            word = rng.choice(words)
            args = " ".join(rng.choice(pieces) for _ in range(rng.randrange(3)))
            line = (word + " " + args).encode("latin-1")
            s.send(line + b"\n")
            runs = len(line) <= 255  # a longer line is dropped whole
            if runs and word in ("cont", "g", "leave", "L"):
                s.send(b"\x03")  # the loop never ends by itself
            if runs and word in ("printall", "P"):
                s.read_text(b"\x05")
            expect(" spin.ryb : Line " in s.prompt()[1], "a prompt after %r" % line)
        s.send("quit")
        rc, _, _ = s.finish()
        expect(rc == 0, "quit", rc)
    finally:
        s.kill()


def case_oxdbg(oxtal):
    """The console front-end installed beside the interpreter relays the
    prompts and the lines typed; at the end of its input the program runs on
    to its end."""
    oxdbg = os.path.join(os.path.dirname(oxtal), "oxdbg")
    work = tempfile.mkdtemp(prefix="oxdbg-")
    shutil.copy(os.path.join(HERE, "report.ryx"), work)
    with hold_ports():
        front = subprocess.Popen([sys.executable, oxdbg, "--once"], stdin=subprocess.PIPE,
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        try:
            expect(b"listening" in front.stderr.readline(), "oxdbg listens")
            program = subprocess.Popen([oxtal, "-d", "report.ryx"], cwd=work, stdout=subprocess.PIPE)
            shown, _ = front.communicate(b"step\nprint\n", timeout=WAIT)
            out, _ = program.communicate(timeout=WAIT)
        finally:
            for p in (front, locals().get("program")):
                if p and p.poll() is None:
                    p.kill()
                    p.communicate()
            shutil.rmtree(work, ignore_errors=True)
    shown = shown.decode("latin-1")
    expect(shown.startswith(prompt_text(BOOK, ADD_FIRST) + prompt_text(BOOK, 9)), "relayed prompts", shown)
    expect("*   9 |     local r\n" in shown, "relayed listing", shown)
    expect((program.returncode, out.decode()) == (0, REPORT_OUT), "the program ran to its end", out)
    expect(front.returncode == 0, "oxdbg ends with the run", front.returncode)


def case_entry_functions(oxtal):
    """The entry functions run under the debugger too, but only the end of
    the requested run waits for the front-end; run restarts from the
    service start."""
    s = Session(oxtal, "entry.ryx")
    try:
        expect_prompt(s.prompt()[1], 2, book="entry.ryb")
        s.command("break 11")
        text, prompt = s.command("cont")
        expect(text == "break at line : 11\n", "through the entry functions into f", text)
        expect_prompt(prompt, 11, book="entry.ryb")
        text, prompt = s.command("run")
        expect_prompt(prompt, 2, book="entry.ryb")
        s.command("bd 11")
        end_run(s, expected_out="service\nrequest\nservice\nrequest\n8\n")
    finally:
        s.kill()


def case_reconnect(oxtal):
    """After the front-end drops the connection the program runs on; at its
    end the link connects again, to the same debugger host, for the
    end-of-execution wait."""
    s = Session(oxtal, "report.ryx", switches=("-d", "-D", "127.0.0.2"), address="127.0.0.2")
    try:
        s.prompt()
        s.conn.close()
        s.accept()
        text = s.read_text(b"End of execution, press ENTER to exit program.\n").decode()
        expect(text == "End of execution, press ENTER to exit program.\n", "end of execution", text)
        s.send("")
        rc, out, _ = s.finish()
        expect((rc, out) == (0, REPORT_OUT), "the run", (rc, out))
    finally:
        s.kill()


CASES = {name[5:]: f for name, f in globals().items() if name.startswith("case_")}

if __name__ == "__main__":
    if len(sys.argv) != 3 or sys.argv[2] not in CASES:
        sys.exit("usage: debugger_test.py OXTAL CASE (one of %s)" % ", ".join(sorted(CASES)))
    CASES[sys.argv[2]](sys.argv[1])
