#!/bin/sh
# compare.sh OXTAL - whole-process time of a hello program: oxtal with a
# current compiled book, with a forced compile, and other interpreters doing
# the same. Needs hyperfine.
set -e
oxtal=$(realpath "${1:?usage: compare.sh path/to/oxtal}")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
echo 'vprint("Hello, world")' > hello.ryx
echo 'puts "Hello, world"' > hello.tcl
export OX_LOG="$work/ryxlog.txt"
"$oxtal" hello.ryx > /dev/null
set -- \
  "$oxtal hello.ryx" \
  "$oxtal -c hello.ryx" \
  "lua5.4 -e 'print(\"Hello, world\")'" \
  "perl -e 'print \"Hello, world\\n\"'" \
  "${PYTHON:-/usr/bin/python3} -c 'print(\"Hello, world\")'" \
  "tclsh hello.tcl"
hyperfine -N --warmup 20 --runs "${RUNS:-300}" "$@"
