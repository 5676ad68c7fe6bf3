#!/usr/bin/python3
"""pyhdf's whole read of one dataset: median MB/s over RUNS reads.

    pyhdf_read.py FILE DATASET RUNS   (prints one JSON object)"""
import json
import os
import statistics
import sys
import time

from pyhdf.SD import SD, SDC

path, name, runs = sys.argv[1], sys.argv[2], int(sys.argv[3])
sd = SD(path, SDC.READ)
times = []
nbytes = 0
for _ in range(runs):
    t0 = time.perf_counter()
    values = sd.select(name).get()
    times.append(time.perf_counter() - t0)
    nbytes = values.nbytes
    del values
sd.end()
med = statistics.median(times)
print(json.dumps({"file": os.path.basename(path), "dataset": name, "bytes": nbytes,
                  "median_s": med, "MBps": nbytes / med / 1e6, "runs": runs}))
