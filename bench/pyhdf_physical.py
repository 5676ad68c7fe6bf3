#!/usr/bin/python3
"""pyhdf and numpy reading, masking and scaling one dataset the way the
library's physical read does: median seconds over RUNS.

    pyhdf_physical.py FILE DATASET RUNS   (prints one JSON object)"""
import json
import statistics
import sys
import time

import numpy as np
from pyhdf.SD import SD, SDC

path, name, runs = sys.argv[1], sys.argv[2], int(sys.argv[3])
sd = SD(path, SDC.READ)
times = []
for _ in range(runs):
    t0 = time.perf_counter()
    d = sd.select(name)
    a = d.attributes()
    stored = d.get()
    lo, hi = a["valid_range"]
    mask = (stored == a["_FillValue"]) | (stored < lo) | (stored > hi)
    physical = a["scale_factor"] * (stored.astype(np.float64) - a["add_offset"])
    physical[mask] = np.nan
    times.append(time.perf_counter() - t0)
    del stored, physical, mask
sd.end()
print(json.dumps({"dataset": name, "median_s": statistics.median(times), "runs": runs}))
