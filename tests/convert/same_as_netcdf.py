"""Whether Zarr stores hold what netCDF files converted from the same HDF4
files hold, as xarray decodes both: every group, every variable with its
shape, type, decoded values (NaN where masked) and attribute names, and
every text attribute's text (history aside: it holds the time of each run).

Usage: same_as_netcdf.py NC ZARR [NC ZARR ...]
Prints {NC: {"variables": N, "differences": [text...]}}.
"""
import json
import sys
import warnings

import netCDF4
import numpy as np
import xarray as xr

warnings.simplefilter("ignore")


def text_differences(where, x, y):
    """Text attributes of x whose text y does not hold alike."""
    return [f"{where} {k}: {x[k]!r} against {y.get(k)!r}" for k, t in x.items()
            if isinstance(t, str) and k != "history" and y.get(k) != t]


def group_paths(ds, prefix=""):
    yield prefix
    for name, g in ds.groups.items():
        yield from group_paths(g, prefix + "/" + name)


out = {}
args = sys.argv[1:]
for nc_path, zarr_path in zip(args[0::2], args[1::2]):
    differences, count = [], 0
    with netCDF4.Dataset(nc_path) as nc:
        paths = list(group_paths(nc))
    for gp in paths:
        a = xr.open_dataset(nc_path, group=gp or None)
        b = xr.open_zarr(zarr_path, group=gp or None, consolidated=True)
        differences += text_differences(gp or "/", a.attrs, b.attrs)
        for v in a.variables:
            count += 1
            where = (gp or "/") + " " + v
            if v not in b.variables:
                differences.append(where + ": not in the store")
                continue
            x, y = a[v].values, b[v].values
            if x.shape != y.shape or x.dtype != y.dtype:
                differences.append(f"{where}: {x.shape} {x.dtype} against {y.shape} {y.dtype}")
            elif not np.array_equal(x, y, equal_nan=x.dtype.kind in "fc"):
                differences.append(where + ": values differ")
            if set(a[v].attrs) != set(b[v].attrs):
                differences.append(f"{where}: attributes {sorted(set(a[v].attrs) ^ set(b[v].attrs))}")
            differences += text_differences(where, a[v].attrs, b[v].attrs)
        extra = set(b.variables) - set(a.variables)
        if extra:
            differences.append(f"{gp or '/'}: only in the store: {sorted(extra)}")
    out[nc_path] = {"variables": count, "differences": differences}
print(json.dumps(out))
