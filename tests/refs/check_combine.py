#!/usr/bin/env python3
"""Reads a combined manifest (hdfutil refs --combine) with fsspec, zarr and
xarray in a process that never loads HDF4, and checks it against what
hdfutil said of each file alone: every element of VAR against the file's
`dump --physical --json`, and its mean over the whole archive, computed by
Dask's distributed scheduler on a LocalCluster of two workers, against the
files' `stats --physical --json`.

check_combine.py MANIFEST --array VAR DIM --dumps D1.json ... --stats S1.json ...
                 [--dates ISO ... | --names NAME ...] [--array ...] [--attribute VAR=V1,V2,...]

Prints what it checked as one JSON line; exits 1 naming the first mismatch.
"""
import argparse
import json
import math
import os
import sys

import fsspec
import numpy
import xarray


def fail(message):
    print("check_combine: " + message)
    sys.exit(1)


def check_values(ds, var, dim, dumps, dates, names):
    """Every element of VAR, file by file, against the file's own physical values."""
    v = ds[var]
    if v.dims[0] != dim or v.shape[0] != len(dumps):
        fail(f"{var} has dimensions {v.dims} and shape {v.shape}, not {len(dumps)} along {dim}")
    values = v.values
    for i, path in enumerate(dumps):
        want = numpy.array([numpy.nan if x is None else x for x in
                            numpy.ravel(json.load(open(path))["values"])], dtype=numpy.float64)
        got = values[i].astype(numpy.float64).ravel()
        if got.shape != want.shape:
            fail(f"{var}, {dim} {i}: {got.shape[0]} values where the file has {want.shape[0]}")
        same = (numpy.isnan(got) & numpy.isnan(want)) | numpy.isclose(got, want, rtol=1e-6, atol=0)
        if not same.all():
            at = int(numpy.argmin(same))
            fail(f"{var}, {dim} {i}, element {at}: {got[at]} where the file's physical value is {want[at]}")
    coord = ds[dim].values
    if dates is not None:
        want = numpy.array(dates, dtype="datetime64[ns]")
        if coord.dtype.kind != "M" or list(coord) != list(want):
            fail(f"the {dim} coordinate is {list(map(str, coord))}, not {dates}")
    if names is not None and list(coord) != names:
        fail(f"the {dim} coordinate is {list(coord)}, not {names}")


def mean_of_files(stats):
    """The mean over the files' valid values, from each file's mean and count."""
    total = count = 0
    for path in stats:
        s = json.load(open(path))
        if s["valid"]:
            total += s["mean"] * s["valid"]
            count += s["valid"]
    return total / count


def main():
    p = argparse.ArgumentParser()
    p.add_argument("manifest")
    # One --array VAR DIM per array checked, each followed by its files'
    # --dumps and --stats (and the coordinate's --dates or --names).
    p.add_argument("--array", nargs=2, action="append", required=True, metavar=("VAR", "DIM"))
    p.add_argument("--dumps", nargs="+", action="append", required=True)
    p.add_argument("--stats", nargs="+", action="append", required=True)
    p.add_argument("--dates", nargs="*", action="append", default=[])
    p.add_argument("--names", nargs="*", action="append", default=[])
    p.add_argument("--attribute", action="append", default=[])
    a = p.parse_args()
    if not (len(a.array) == len(a.dumps) == len(a.stats)):
        fail("give --dumps and --stats for each --array")
    # The manifest's relative urls are relative to its directory, which
    # fsspec takes as the current one.
    a.dumps = [[os.path.abspath(d) for d in ds] for ds in a.dumps]
    a.stats = [[os.path.abspath(s) for s in ss] for ss in a.stats]
    os.chdir(os.path.dirname(os.path.abspath(a.manifest)))

    fs = fsspec.filesystem("reference", fo=os.path.basename(a.manifest))
    ds = xarray.open_dataset(fs.get_mapper(""), engine="zarr", consolidated=False, chunks={})
    for i, (var, dim) in enumerate(a.array):
        check_values(ds, var, dim, a.dumps[i], a.dates[i] if i < len(a.dates) else None,
                     a.names[i] if i < len(a.names) else None)
    for given in a.attribute:
        name, wanted = given.split("=", 1)
        got = [str(v) for v in ds[name].values]
        if got != wanted.split(","):
            fail(f"{name} is {got}, not {wanted.split(',')}")

    # The means over the archive on the distributed scheduler: threads in
    # this process (processes=False), tasks still sent through a scheduler
    # to two workers.
    from dask.distributed import Client, LocalCluster, get_task_stream
    means = []
    with LocalCluster(n_workers=2, threads_per_worker=1, processes=False, dashboard_address=None) as cluster, \
            Client(cluster) as client:
        workers = len(client.scheduler_info()["workers"])
        with get_task_stream(client) as stream:
            for var, _ in a.array:
                means.append(float(client.compute(ds[var].mean().data).result()))
        tasks = len(stream.data)
    if workers != 2 or tasks == 0:
        fail(f"the means ran as {tasks} tasks on {workers} workers")
    for (var, _), mean, stats in zip(a.array, means, a.stats):
        want = mean_of_files(stats)
        if not math.isclose(mean, want, rel_tol=1e-5):
            fail(f"the mean of {var} over the archive is {mean} where the files' means give {want}")
    if "pyhdf" in sys.modules:
        fail("HDF4 was loaded")
    print(json.dumps({"arrays": [v for v, _ in a.array], "means": means, "workers": workers, "tasks": tasks}))


if __name__ == "__main__":
    main()
