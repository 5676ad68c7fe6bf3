#!/usr/bin/python3
"""pyhdf writing and reading the field of bench_create.cpp with deflate
level 6 (pyhdf sets no chunks: the dataset is compressed whole).

    pyhdf_deflate.py DIR ROWS COLS REPS   (prints one JSON object)"""
import json
import os
import statistics
import sys
import time

import numpy as np
from pyhdf.SD import SD, SDC

out_dir, rows, cols, reps = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
r = np.arange(rows, dtype=np.int64)[:, None]
c = np.arange(cols, dtype=np.int64)[None, :]
field = (((r * 131 + c * 7) ^ (r >> 3)) & 0xFFF).astype(np.int16)
path = os.path.join(out_dir, "pyhdf_deflate.hdf")
writes, reads = [], []
for _ in range(reps):
    if os.path.exists(path):
        os.remove(path)
    t0 = time.perf_counter()
    sd = SD(path, SDC.WRITE | SDC.CREATE)
    sds = sd.create("field", SDC.INT16, (rows, cols))
    sds.setcompress(SDC.COMP_DEFLATE, 6)
    sds[:] = field
    sds.endaccess()
    sd.end()
    writes.append(time.perf_counter() - t0)
    t0 = time.perf_counter()
    sd = SD(path, SDC.READ)
    back = sd.select("field").get()
    sd.end()
    reads.append(time.perf_counter() - t0)
    if not np.array_equal(back, field):
        sys.exit("pyhdf_deflate: read back differs")
    del back
print(json.dumps({"bytes": int(field.nbytes), "write_s": writes, "read_s": reads,
                  "write_median_s": statistics.median(writes), "read_median_s": statistics.median(reads),
                  "file_bytes": os.path.getsize(path)}))
