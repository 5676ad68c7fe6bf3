"""Reads converted files back through xarray's default CF decoding, and
netCDF4-python's default masking (fill, missing_value, valid range, and
netCDF's default fill where a variable has no _FillValue), and compares every
dataset with `hdfutil dump --physical` of the HDF4 file.

Usage: read_back.py HDFUTIL [--unpack] HDF NC [HDF NC ...]
Each dataset is compared in its first rows, up to ROWS_VALUES values (whole
rows, at least one), which keeps a run on a large product to a second.
Prints one JSON report: for each HDF, the datasets compared, those with a
difference (values or masks), those not found in the netCDF file, those
whose calibration the library refuses (compared with `dump --rule none`
instead), and the netCDF file as describe.py gives it.
"""
import json
import subprocess
import sys

import os

import netCDF4
import numpy as np
import xarray as xr

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from describe import describe  # noqa: E402


ROWS_VALUES = 100000


def run_json(hdfutil, args):
    out = subprocess.run([hdfutil] + args, check=True, capture_output=True, text=True).stdout
    return json.loads(out)


def variables(nc_path):
    """(group path, name, hdf4_name, shape) of every variable."""
    found = []
    with netCDF4.Dataset(nc_path) as root:
        stack = [root]
        while stack:
            g = stack.pop()
            path = g.path
            for name, v in g.variables.items():
                found.append((path, name, getattr(v, "hdf4_name", name), tuple(v.shape)))
            stack.extend(g.groups.values())
    return found


def compare(hdfutil, hdf, nc, unpack):
    listing = run_json(hdfutil, ["ls", "--json", hdf])
    candidates = variables(nc)
    used = set()
    report = {"compared": 0, "different": [], "missing": [], "refused": []}
    opened = {}
    plain = netCDF4.Dataset(nc)
    for d in listing["datasets"]:
        if d["type"] == "char8" or (d["storage"].get("empty") and d.get("coordinate_variable")):
            continue
        shape = tuple(d["dims"])
        name = d["name"]
        expected = "/" + d["paths"][0].rsplit("/", 1)[0] if d["paths"] and "/" in d["paths"][0] else "/"
        match = [c for c in candidates if c not in used and name in (c[1], c[2]) and c[3] == shape]
        # An HDF-EOS swath's or grid's fields are in its own group, one up
        # from the Vgroup that holds them.
        parent = expected.rsplit("/", 1)[0] or "/"
        match.sort(key=lambda c: (c[0] != expected, c[0] != parent))
        if not match:
            if not d.get("coordinate_variable"):
                report["missing"].append(name)
            continue
        c = match[0]
        used.add(c)
        if c[0] not in opened:
            opened[c[0]] = xr.open_dataset(nc, group=None if c[0] == "/" else c[0], decode_times=False)
        rest = int(np.prod(shape[1:])) if len(shape) > 1 else 1
        rows = min(shape[0], max(1, ROWS_VALUES // max(rest, 1)))
        decoded = opened[c[0]][c[1]][:rows].values
        got = np.asarray(decoded, dtype=np.float64)
        count = ",".join(str(n) for n in (rows,) + shape[1:])
        try:
            want_doc = run_json(hdfutil, ["dump", "--physical", "--json", "--count", count, hdf,
                                          "#" + str(d["index"])])
        except subprocess.CalledProcessError:
            # A calibration the library refuses leaves the stored values, as
            # the library reads them without one: masked all the same.
            report["refused"].append(name)
            if unpack:
                continue
            want_doc = run_json(hdfutil, ["dump", "--rule", "none", "--json", "--count", count, hdf,
                                          "#" + str(d["index"])])
        want = np.array(want_doc["values"], dtype=np.float64).reshape((rows,) + shape[1:])
        report["compared"] += 1
        masks_equal = np.array_equal(np.isnan(got), np.isnan(want))
        valid = ~np.isnan(want)
        # xarray decodes 8- and 16-bit integers with a _FillValue to float32,
        # and computes their calibration in it: equal to that precision.
        single = unpack or decoded.dtype == np.float32
        rtol = 1e-6 if single else 1e-12
        # Near zero, float32's rounding of stored x scale + offset is
        # relative to the terms, not to their sum.
        atol = 1e-6 * float(np.abs(want[valid]).max()) if single and valid.any() else 0.0
        var = plain[c[0]][c[1]] if c[0] != "/" else plain[c[1]]
        masked = np.ma.getmaskarray(var[:rows])
        if not np.array_equal(masked, np.isnan(want)):
            report["different"].append({
                "dataset": name, "variable": c[0] + "/" + c[1], "reader": "netCDF4",
                "masked_here": int(masked.sum()), "masked_there": int(np.isnan(want).sum()),
            })
        if not masks_equal or not np.allclose(got[valid], want[valid], rtol=rtol, atol=atol):
            report["different"].append({
                "dataset": name, "variable": c[0] + "/" + c[1],
                "masked_here": int(np.isnan(got).sum()), "masked_there": int(np.isnan(want).sum()),
            })
    for ds in opened.values():
        ds.close()
    plain.close()
    report["netcdf"] = describe(nc)
    return report


def main():
    args = sys.argv[1:]
    hdfutil = args.pop(0)
    unpack = bool(args) and args[0] == "--unpack"
    if unpack:
        args.pop(0)
    out = {}
    for hdf, nc in zip(args[::2], args[1::2]):
        out[hdf] = compare(hdfutil, hdf, nc, unpack)
    print(json.dumps(out))


if __name__ == "__main__":
    main()
