#!/usr/bin/env python3
"""Runs one golden script case and compares it with its expectations.

A case is a base path CASE with these files beside it:
  CASE.ryx (or .html/.htm/.rht/.vht)  the program
  CASE.out                            expected standard output, byte for byte
  CASE.test   (optional)              one setting a line:
      args: a b c          program arguments (shell-style quoting)
      switches: -T3        interpreter switches placed before the program
      env: NAME=value      an environment variable (repeatable)
      exit: N              expected exit code (default 0)
      stdin: text          standard input (\\n escapes allowed)
      stderr: text         a line that must appear in standard error (repeatable)
      log: text            a text that must appear in the log, in order (repeatable)
      nolog: text          a text that must not appear in the log (repeatable)
  CASE.d/     (optional)              fixture files copied beside the program

The program runs in a fresh temporary directory holding a copy of the program
and its fixtures, with the log sent to ryxlog.txt there.
"""
import argparse
import os
import shlex
import shutil
import subprocess
import sys
import tempfile

SOURCE_EXTS = (".ryx", ".html", ".htm", ".rht", ".vht")


def read_settings(path):
    settings = {"args": [], "switches": [], "env": {}, "exit": 0, "stdin": "",
                "stderr": [], "log": [], "nolog": []}
    if not os.path.exists(path):
        return settings
    with open(path, encoding="utf-8") as f:
        for raw in f:
            line = raw.rstrip("\n")
            if not line.strip() or line.lstrip().startswith("#"):
                continue
            key, _, value = line.partition(":")
            key, value = key.strip(), value[1:] if value.startswith(" ") else value
            if key == "args":
                settings["args"] = shlex.split(value)
            elif key == "switches":
                settings["switches"] = shlex.split(value)
            elif key == "env":
                name, _, val = value.partition("=")
                settings["env"][name] = val
            elif key == "exit":
                settings["exit"] = int(value)
            elif key == "stdin":
                settings["stdin"] += value.encode().decode("unicode_escape")
            elif key in ("stderr", "log", "nolog"):
                settings[key].append(value)
            else:
                raise SystemExit(f"unknown setting '{key}' in {path}")
    return settings


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--oxtal", required=True)
    ap.add_argument("--case", required=True)
    opts = ap.parse_args()

    case = opts.case
    program = next((case + e for e in SOURCE_EXTS if os.path.exists(case + e)), None)
    if program is None:
        raise SystemExit(f"no program file for {case}")
    settings = read_settings(case + ".test")
    with open(case + ".out", "rb") as f:
        expected_out = f.read()

    with tempfile.TemporaryDirectory(prefix="oxgold-") as work:
        shutil.copy(program, work)
        if os.path.isdir(case + ".d"):
            shutil.copytree(case + ".d", work, dirs_exist_ok=True)
        env = {k: v for k, v in os.environ.items() if not k.startswith("OX_")}
        env.update({"OX_LOG": os.path.join(work, "ryxlog.txt"), "OX_LOGSIZE": "0"})
        env.update(settings["env"])
        cmd = [opts.oxtal] + settings["switches"] + [os.path.basename(program)] + settings["args"]
        proc = subprocess.run(cmd, cwd=work, env=env, input=settings["stdin"].encode(),
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=100)
        logpath = os.path.join(work, "ryxlog.txt")
        log = open(logpath, encoding="latin-1").read() if os.path.exists(logpath) else ""

    failures = []
    if proc.stdout != expected_out:
        failures.append("standard output differs\n--- expected\n%s\n--- actual\n%s" %
                        (expected_out.decode("latin-1"), proc.stdout.decode("latin-1")))
    code = proc.returncode if proc.returncode >= 0 else 128 - proc.returncode
    want = settings["exit"] & 0xff
    if code != want:
        failures.append(f"exit code {code}, expected {want}")
    err = proc.stderr.decode("latin-1")
    for text in settings["stderr"]:
        if text not in err:
            failures.append(f"standard error lacks: {text!r}")
    pos = 0
    for text in settings["log"]:
        at = log.find(text, pos)
        if at < 0:
            failures.append(f"log lacks (in order): {text!r}")
        else:
            pos = at + len(text)
    for text in settings["nolog"]:
        if text in log:
            failures.append(f"log should not contain: {text!r}")

    if failures:
        print("\n".join(failures))
        print("--- standard error\n" + err)
        print("--- log\n" + log)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
