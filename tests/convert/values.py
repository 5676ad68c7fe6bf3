"""Named variables of a netCDF file, raw (no mask, no scale), with their
dimensions and attributes, as one JSON document keyed by path.

Usage: values.py FILE.nc GROUP/.../VARIABLE ...
"""
import json
import os
import sys

import netCDF4
import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from describe import plain  # noqa: E402

out = {}
with netCDF4.Dataset(sys.argv[1]) as root:
    for path in sys.argv[2:]:
        v = root[path]
        v.set_auto_maskandscale(False)
        out[path] = {"dimensions": list(v.dimensions), "values": plain(np.asarray(v[...])),
                     "attributes": {k: plain(v.getncattr(k)) for k in v.ncattrs()}}
print(json.dumps(out))
