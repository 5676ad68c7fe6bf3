"""Reads Zarr stores as python's zarr and xarray see them, and prints one
JSON document: for each store (argv[1:]) its groups with their attributes
and arrays (zarr's raw view: metadata, chunk keys and flattened values),
and each group opened by xarray through the consolidated metadata with its
default decoding (variables' dims, dtype, attributes and flattened values).
Floats that JSON cannot hold are written as "NaN", "Infinity", "-Infinity";
bytes as latin-1 text."""
import json
import math
import os
import sys

import numpy as np
import xarray as xr
import zarr


def clean(x):
    if isinstance(x, dict):
        return {str(k): clean(v) for k, v in x.items()}
    if isinstance(x, (list, tuple)):
        return [clean(v) for v in x]
    if isinstance(x, np.ndarray):
        return clean(x.tolist())
    if isinstance(x, np.generic):
        return clean(x.item())
    if isinstance(x, bytes):
        return x.decode("latin-1")
    if isinstance(x, float):
        if math.isnan(x):
            return "NaN"
        if math.isinf(x):
            return "Infinity" if x > 0 else "-Infinity"
    return x


def raw_group(group, path):
    out = {"attrs": dict(group.attrs), "arrays": {}, "groups": []}
    for name, a in group.arrays():
        out["arrays"][name] = {
            "dtype": a.dtype.str,
            "shape": list(a.shape),
            "chunks": list(a.chunks),
            "fill_value": a.fill_value,
            "compressor": a.compressor.get_config() if a.compressor else None,
            "filters": [f.get_config() for f in a.filters] if a.filters else None,
            "attrs": dict(a.attrs),
            "keys": sorted(k for k in os.listdir(os.path.join(path, name)) if not k.startswith(".")),
            "values": np.asarray(a[...]).ravel(),
        }
    for name, g in group.groups():
        out["groups"].append(name)
        out.setdefault("children", {})[name] = raw_group(g, os.path.join(path, name))
    return out


def decoded(path, groups):
    out = {}
    for g in groups:
        ds = xr.open_zarr(path, group=g or None, consolidated=True)
        out[g] = {
            "attrs": dict(ds.attrs),
            "sizes": dict(ds.sizes),
            "vars": {
                name: {"dims": list(v.dims), "dtype": v.dtype.str, "attrs": dict(v.attrs),
                       "values": np.asarray(v.values).ravel()}
                for name, v in ds.variables.items()
            },
        }
    return out


def group_paths(raw, prefix=""):
    yield prefix
    for name in raw["groups"]:
        yield from group_paths(raw["children"][name], prefix + name + "/")


stores = {}
for path in sys.argv[1:]:
    raw = raw_group(zarr.open_group(path, mode="r"), path)
    paths = [p.rstrip("/") for p in group_paths(raw)]
    stores[path] = {"raw": raw, "xarray": decoded(path, paths)}
print(json.dumps(clean(stores)))
