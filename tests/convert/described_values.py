"""describe.py's document of a netCDF file, with the whole values of the
named variables beside it, raw: {"file": ..., "values": {PATH: values}}.
A path ending in "#digest" gives instead the sum over the flattened values
of value x (index % 251 + 1), as an integer, for variables too large to list.

Usage: described_values.py FILE.nc GROUP/.../VARIABLE[#digest] ...
"""
import json
import os
import sys

import netCDF4
import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from describe import describe, plain  # noqa: E402

values = {}
with netCDF4.Dataset(sys.argv[1]) as root:
    for arg in sys.argv[2:]:
        path, digest = (arg[:-len("#digest")], True) if arg.endswith("#digest") else (arg, False)
        v = root[path]
        v.set_auto_maskandscale(False)
        a = np.asarray(v[...])
        if digest:
            flat = a.astype(np.int64).ravel()
            values[arg] = int((flat * (np.arange(flat.size, dtype=np.int64) % 251 + 1)).sum())
        else:
            values[arg] = plain(a)
print(json.dumps({"file": describe(sys.argv[1]), "values": values}))
