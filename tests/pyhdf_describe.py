#!/usr/bin/python3
"""Describes every dataset of an HDF4 file as pyhdf reads it, as one JSON
object: per dataset its type, shape, values, compression, fill value,
calibration and attributes. The tests compare it with what they wrote.

    pyhdf_describe.py FILE [--sums]

With --sums each dataset gives the sum and count of its values, read
whole, instead of the values themselves.
"""
import json
import sys

from pyhdf.SD import SD, SDC
from pyhdf.error import HDF4Error


def plain(v):
    """Attribute and fill values as JSON takes them (NaN as a text)."""
    if isinstance(v, (list, tuple)):
        return [plain(x) for x in v]
    if isinstance(v, float) and v != v:
        return "nan"
    return v


def describe(sds, sums):
    name, rank, shape, hdf_type, _ = sds.info()
    shape = shape if isinstance(shape, list) else [shape]
    values = sds.get()
    out = {"type": hdf_type, "shape": shape}
    if sums:
        out["sum"] = int(values.astype("int64").sum())
        out["count"] = int(values.size)
    else:
        out["values"] = plain(values.ravel().tolist())
    try:
        out["compress"] = list(sds.getcompress())
    except HDF4Error:
        out["compress"] = None
    try:
        out["fill"] = plain(sds.getfillvalue())
    except HDF4Error:
        out["fill"] = None
    try:
        out["cal"] = list(sds.getcal())
    except HDF4Error:
        out["cal"] = None
    out["attrs"] = {k: plain(v) for k, v in sds.attributes().items()}
    out["dims"] = [sds.dim(i).info()[0] for i in range(rank)]
    return name, out


def main():
    sd = SD(sys.argv[1], SDC.READ)
    datasets = {}
    for index in range(sd.info()[0]):
        sds = sd.select(index)
        name, out = describe(sds, "--sums" in sys.argv[2:])
        datasets[name] = out
        sds.endaccess()
    sd.end()
    json.dump(datasets, sys.stdout)
    return 0


if __name__ == "__main__":
    sys.exit(main())
