"""What Python's csv module and numpy read from the files hdfutil exports:
prints one JSON document, by path, of each .csv file's rows (lists of
texts) and each .npy file's dtype (as numpy spells it, byte order
included), shape and values in C order (NaN as null).

    export_read.py FILE...
"""
import csv
import json
import math
import sys

import numpy as np

out = {}
for path in sys.argv[1:]:
    if path.endswith(".csv"):
        with open(path, newline="", encoding="utf-8") as f:
            out[path] = {"rows": list(csv.reader(f, strict=True))}
    else:
        a = np.load(path, allow_pickle=False)
        flat = a.reshape(-1).tolist()
        if a.dtype.kind == "S":
            flat = [v.decode("latin-1") for v in flat]
        out[path] = {"dtype": a.dtype.str, "shape": list(a.shape),
                     "values": [None if isinstance(v, float) and math.isnan(v) else v for v in flat]}
print(json.dumps(out))
