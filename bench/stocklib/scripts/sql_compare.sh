#!/usr/bin/env bash
# sql_compare.sh OXTAL [RECORDS] - a WHERE + ORDER BY query over a data file of
# RECORDS (default 100000) "id,region,qty,price" lines, in the interpreter
# (xsql) and in Python; prints each one's answer, user CPU and elapsed seconds.
set -euo pipefail
oxtal=$(realpath "${1:?usage: sql_compare.sh path/to/oxtal [records]}")
records=${2:-100000}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
python3 - "$work/data.csv" "$records" <<'PY'
import sys
regions = ["north", "south", "east", "west"]
with open(sys.argv[1], "w") as f:
    for i in range(int(sys.argv[2])):
        f.write("%d,%s,%d,%s\n" % (i, regions[i % 4], (i * 7919) % 1000, (i % 97) / 10.0))
PY
cd "$work"
cp "$here/sql_report.ryx" .
"$oxtal" -c sql_report.ryx >/dev/null 2>&1 || true  # compile once, time the run
/usr/bin/time -f "oxtal  %U user %e elapsed" "$oxtal" sql_report.ryx data.csv
/usr/bin/time -f "python %U user %e elapsed" python3 "$here/sql_report.py" data.csv
