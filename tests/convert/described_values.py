"""describe.py's document of a netCDF file, with the whole values of the
named variables beside it, raw: {"file": ..., "values": {PATH: values}}.

Usage: described_values.py FILE.nc GROUP/.../VARIABLE ...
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
    for path in sys.argv[2:]:
        v = root[path]
        v.set_auto_maskandscale(False)
        values[path] = plain(np.asarray(v[...]))
print(json.dumps({"file": describe(sys.argv[1]), "values": values}))
