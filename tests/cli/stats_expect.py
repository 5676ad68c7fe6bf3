"""Statistics of a dataset's physical values read with pyhdf and numpy,
for hdfutil stats --per and --stride: prints one JSON document.

    stats_expect.py FILE DATASET PER_DIM STRIDE

PER_DIM: the dimension of one row per index; STRIDE: "a,b,..." of the
whole dataset. Masked: the fill value, and values outside valid_range;
physical = scale_factor * (stored - add_offset); std is the population
deviation."""
import json
import sys

import numpy as np
from pyhdf.SD import SD, SDC


def stats(v):
    ok = v[~np.isnan(v)]
    return {"count": int(v.size), "valid": int(ok.size), "masked": int(v.size - ok.size),
            "mean": float(ok.mean()), "std": float(ok.std()),
            "min": float(ok.min()), "max": float(ok.max())}


path, name, per, stride = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]
sds = SD(path, SDC.READ).select(name)
attrs = sds.attributes()
stored = sds.get().astype(np.float64)
mask = np.zeros(stored.shape, bool)
if "_FillValue" in attrs:
    mask |= stored == attrs["_FillValue"]
if "valid_range" in attrs:
    lo, hi = attrs["valid_range"]
    mask |= (stored < lo) | (stored > hi)
phys = attrs.get("scale_factor", 1.0) * (stored - attrs.get("add_offset", 0.0))
phys[mask] = np.nan
rows = [stats(np.take(phys, i, axis=per)) for i in range(phys.shape[per])]
steps = tuple(slice(None, None, int(s)) for s in stride.split(","))
print(json.dumps({"rows": rows, "strided": stats(phys[steps])}))
