#!/usr/bin/python3
"""The deflate-6 comparison with pyhdf, one repetition of each side in turn,
so that a change in the machine's load falls on both alike.

    deflate_alternating.py CREATOR DIR ROWS COLS REPS OURS.json PYHDF.json

CREATOR is hdf_utils_bench_create; each of its runs writes and reads the
field once per layout. The two JSON files have the form each side prints
for REPS repetitions."""
import json
import os
import statistics
import subprocess
import sys

creator, out_dir, rows, cols, reps, ours_out, py_out = sys.argv[1:8]
reps = int(reps)
here = os.path.dirname(os.path.abspath(__file__))
ours, py = [], []
for _ in range(reps):
    ours.append(json.loads(subprocess.run([creator, "deflate", out_dir, rows, cols, "1"], check=True,
                                          capture_output=True, text=True).stdout))
    py.append(json.loads(subprocess.run([sys.executable, os.path.join(here, "pyhdf_deflate.py"), out_dir, rows,
                                         cols, "1"], check=True, capture_output=True, text=True).stdout))
    for name in os.listdir(out_dir):
        if name.startswith(("deflate_", "pyhdf_deflate")) and name.endswith(".hdf"):
            os.remove(os.path.join(out_dir, name))


def merged(runs, keys):
    out = {"bytes": runs[0]["bytes"]}
    for key in keys:
        src = [r if key is None else r[key] for r in runs]
        m = {"write_s": [s["write_s"][0] for s in src], "read_s": [s["read_s"][0] for s in src],
             "file_bytes": src[-1]["file_bytes"]}
        m["write_median_s"] = statistics.median(m["write_s"])
        m["read_median_s"] = statistics.median(m["read_s"])
        if key is None:
            out.update(m)
        else:
            out[key] = m
    return out


json.dump(merged(ours, [k for k in ours[0] if k != "bytes"]), open(ours_out, "w"))
json.dump(merged(py, [None]), open(py_out, "w"))
