"""A converted file as netCDF-C reads it (through python3-netcdf4), as one
JSON document: each group's attributes, dimensions (length, unlimited) and
variables (type, dimensions, chunking, filters, attributes, and the values
of those of at most 64 elements, raw: no mask and no scale applied).

Usage: describe.py FILE.nc
"""
import json
import sys

import netCDF4
import numpy as np


def plain(v):
    if isinstance(v, np.ndarray):
        return [plain(x) for x in v.tolist()] if v.ndim else plain(v.item())
    if isinstance(v, np.generic):
        return plain(v.item())
    if isinstance(v, bytes):
        return v.decode("utf-8", "replace")
    if isinstance(v, float) and v != v:
        return "NaN"
    if isinstance(v, list):
        return [plain(x) for x in v]
    return v


def group(g):
    out = {"attributes": {k: plain(g.getncattr(k)) for k in g.ncattrs()},
           "dimensions": {k: {"length": len(d), "unlimited": d.isunlimited()} for k, d in g.dimensions.items()},
           "variables": {}, "groups": {}}
    for name, v in g.variables.items():
        v.set_auto_maskandscale(False)
        chunking = v.chunking()
        filters = v.filters() or {}
        entry = {"type": str(v.dtype) if v.dtype != str else "string", "dimensions": list(v.dimensions),
                 "chunks": None if chunking == "contiguous" else list(chunking),
                 "deflate": filters.get("complevel", 0) if filters.get("zlib") else 0,
                 "shuffle": bool(filters.get("shuffle")),
                 "attributes": {k: plain(v.getncattr(k)) for k in v.ncattrs()}}
        if v.size <= 64:
            entry["values"] = plain(np.asarray(v[...]))
        out["variables"][name] = entry
    for name, child in g.groups.items():
        out["groups"][name] = group(child)
    return out


def describe(path):
    with netCDF4.Dataset(path) as root:
        return group(root)


if __name__ == "__main__":
    print(json.dumps(describe(sys.argv[1])))
