#!/usr/bin/python3
"""Median wall time of commands run alternately, output discarded.

    timecmd.py RUNS LABEL=COMMAND... [-- JSON_OUT]

Prints one line per command: label, median and quartiles in ms, and the
ratio of its median to the first command's. The JSON keeps every run's
time in round order (times_ms), for ratios taken round by round."""
import json
import shlex
import statistics
import subprocess
import sys
import time


def main():
    args = sys.argv[1:]
    out = None
    if "--" in args:
        out = args[args.index("--") + 1]
        args = args[:args.index("--")]
    runs = int(args[0])
    cases = [a.split("=", 1) for a in args[1:]]
    times = {label: [] for label, _ in cases}
    for label, cmd in cases:  # one untimed run each: the page cache
        subprocess.run(shlex.split(cmd), stdout=subprocess.DEVNULL, check=True)
    for _ in range(runs):
        for label, cmd in cases:
            argv = shlex.split(cmd)
            t0 = time.perf_counter()
            subprocess.run(argv, stdout=subprocess.DEVNULL, check=True)
            times[label].append(time.perf_counter() - t0)
    base = statistics.median(times[cases[0][0]])
    result = []
    for label, cmd in cases:
        t = sorted(times[label])
        q = statistics.quantiles(t, n=4)
        med = statistics.median(t)
        result.append({"label": label, "command": cmd, "median_ms": med * 1e3,
                       "q1_ms": q[0] * 1e3, "q3_ms": q[2] * 1e3, "ratio": med / base,
                       "times_ms": [x * 1e3 for x in times[label]]})
        print("%-20s %8.2f ms  (quartiles %.2f..%.2f)  ratio %.2f" %
              (label, med * 1e3, q[0] * 1e3, q[2] * 1e3, med / base))
    if out:
        with open(out, "w") as f:
            json.dump(result, f, indent=1)


main()
