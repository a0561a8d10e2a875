#!/usr/bin/env python3
"""Reading and writing speed of the json library against Python's json module
on the same ~1 MB document.

    compare.py BUILD_DIR/bench/json/bench_json

Runs the benchmark program (which writes its document to a scratch file),
then times json.loads and json.dumps on that document. All figures are
megabytes of the document per second of CPU time: the mean of five
repetitions for the library, the best of fifteen runs for Python.
"""
import json
import os
import subprocess
import sys
import tempfile
import time


def best_cpu_seconds(fn, runs=15):
    best = float("inf")
    for _ in range(runs):
        start = time.process_time()
        fn()
        best = min(best, time.process_time() - start)
    return best


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    bench = sys.argv[1]
    with tempfile.TemporaryDirectory() as scratch:
        doc_path = os.path.join(scratch, "doc.json")
        run = subprocess.run([bench, "--doc=" + doc_path, "--benchmark_format=json",
                              "--benchmark_repetitions=5", "--benchmark_report_aggregates_only=true"],
                             check=True, capture_output=True, text=True)
        with open(doc_path, encoding="utf-8") as f:
            doc = f.read()
    results = json.loads(run.stdout)["benchmarks"]
    # the mean rate of the repetitions
    rates = {}
    for r in results:
        name, kind = r["run_name"], r.get("aggregate_name")
        if kind == "mean":
            rates[name] = r["bytes_per_second"] / 1e6
    ours = rates

    size = len(doc.encode("utf-8"))
    value = json.loads(doc)
    py_loads = size / best_cpu_seconds(lambda: json.loads(doc)) / 1e6
    py_dumps = size / best_cpu_seconds(lambda: json.dumps(value)) / 1e6
    py_dumps_tab = size / best_cpu_seconds(lambda: json.dumps(value, indent="\t")) / 1e6

    print(f"document: {size} bytes")
    print(f"read   oxtal json_to_value   {ours.get('BM_JsonToValue', 0):8.1f} MB/s"
          f"   (reader alone {ours.get('BM_ReadTree', 0):.1f} MB/s)")
    print(f"read   python json.loads     {py_loads:8.1f} MB/s")
    print(f"write  oxtal json_from_value {ours.get('BM_JsonFromValue', 0):8.1f} MB/s")
    print(f"write  python json.dumps     {py_dumps:8.1f} MB/s   (indent=tab: {py_dumps_tab:.1f} MB/s)")


if __name__ == "__main__":
    main()
