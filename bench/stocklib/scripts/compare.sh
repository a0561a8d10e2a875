#!/usr/bin/env bash
# compare.sh OXTAL - runs the same work in the interpreter, Perl and Python and
# prints the user CPU and elapsed seconds of each:
#   copy     a 100 MB text file copied line by line (readline/print)
#   strings  replace, split and join ten times over a 2 MB text
#   concat   a text built by 20000 appends with &
#   math     a million numbers: sum, avg, stddev, then sorted
set -euo pipefail
oxtal=$(realpath "${1:?usage: compare.sh path/to/oxtal}")
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
python3 - "$work/in.txt" <<'PY'
import sys
n, i = 0, 0
with open(sys.argv[1], "w") as f:
    while n < 100 * 1024 * 1024:
        line = "line %d,%s,%d,the quick brown fox\n" % (i, "x" * (i % 40), i * 7)
        f.write(line)
        n += len(line)
        i += 1
PY
run() {  # label command...
    /usr/bin/time -f "$1 %U user %e elapsed" "${@:2}" >/dev/null
}
cd "$work"
cp "$here"/*.ryx .
for t in copy strings concat math; do
    args=()
    [ "$t" = copy ] && args=(in.txt out.txt)
    run "oxtal  $t" "$oxtal" "$t.ryx" "${args[@]}"
    run "perl   $t" perl "$here/$t.pl" "${args[@]}"
    run "python $t" python3 "$here/$t.py" "${args[@]}"
done
