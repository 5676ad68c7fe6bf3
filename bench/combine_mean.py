#!/usr/bin/python3
"""The archive of daily grids bench/combine.sh measures, and the mean over
it two ways, in one run:

    combine_mean.py --make DIR N         N daily int16 grids of 1 MiB (512 x 1024)
    combine_mean.py --mean MANIFEST DIR RUNS JSON_OUT

--mean times, alternately RUNS times each: a pyhdf loop over DIR's files
(read, mask the fill value, apply the calibration, sum), and xarray opening
MANIFEST (hdfutil refs --combine) with Dask's distributed scheduler on a
LocalCluster of 4 worker processes computing the same mean, as xarray
decodes it by default (float32), in tasks of FILES_PER_TASK files: once on
workers as Dask starts them, once on workers that keep the memory they free
(KEEP_FREED, as the README starts them), each cluster alone with the loop
(which therefore runs 2 x RUNS times). A cluster is started before its
timing (a cluster's start is not the read); each xarray run opens the
manifest anew. All means must agree. RUNS untimed runs more on each cluster
record their tasks, for the workers' time a file; and one task's files are
averaged in one worker while the others wait, for a worker's time a file
alone."""
import glob
import json
import os
import statistics
import sys
import time
import warnings

import numpy

# xarray warns of Dask chunks of several stored chunks along time, which is what is wanted here.
warnings.filterwarnings("ignore", message="The specified Dask chunks separate")

ROWS, COLS = 512, 1024
SCALE, OFFSET, FILL = 0.01, 100.0, -999
# One task per file costs Dask's scheduler more than the file's read (365
# tasks take about 3x 16 tasks' time here): 16 tasks, 4 a worker.
FILES_PER_TASK = 23

# Dask starts its workers with MALLOC_TRIM_THRESHOLD_=65536, which also stops
# glibc raising its mmap threshold as it would: every temporary array of a
# chunk's decoding (several, each the chunk's size) is then mapped anew and
# page-faulted in, which costs a worker more than the decoding itself. These
# let a worker serve them from memory it freed before.
KEEP_FREED = {"MALLOC_TRIM_THRESHOLD_": 256 << 20, "MALLOC_MMAP_THRESHOLD_": 128 << 20}

INVENTORY = """GROUP = INVENTORYMETADATA
  GROUP = RANGEDATETIME
    OBJECT = RANGEBEGINNINGDATE
      NUM_VAL = 1
      VALUE = "2021-%03d"
    END_OBJECT = RANGEBEGINNINGDATE
    OBJECT = RANGEBEGINNINGTIME
      NUM_VAL = 1
      VALUE = "00:00:00"
    END_OBJECT = RANGEBEGINNINGTIME
  END_GROUP = RANGEDATETIME
END_GROUP = INVENTORYMETADATA
END
"""


def make(directory, n):
    from pyhdf.SD import SD, SDC
    os.makedirs(directory, exist_ok=True)
    rng = numpy.random.default_rng(365)
    base = rng.integers(2000, 3000, size=(ROWS, COLS), dtype=numpy.int16)
    for d in range(1, n + 1):
        f = SD(os.path.join(directory, "day%03d.hdf" % d), SDC.WRITE | SDC.CREATE)
        s = f.create("sst", SDC.INT16, (ROWS, COLS))
        s.setfillvalue(FILL)
        v = base + numpy.int16(d)
        v[d % ROWS, :] = FILL  # a row of fill values, another each day
        s[:] = v
        s.setcal(SCALE, 0.0, OFFSET, 0.0, SDC.INT16)
        s.endaccess()
        f.attr("CoreMetadata.0").set(SDC.CHAR8, INVENTORY % d)
        f.attr("LocalGranuleID").set(SDC.CHAR8, "day%03d" % d)
        f.end()


def pyhdf_mean(files):
    from pyhdf.SD import SD, SDC
    total, count = 0.0, 0
    for path in files:
        f = SD(path, SDC.READ)
        s = f.select("sst")
        v = s.get()
        scale, _, offset, _, _ = s.getcal()
        fill = s.getfillvalue()
        s.endaccess()
        f.end()
        valid = v != fill
        physical = scale * (v[valid].astype(numpy.float64) - offset)
        total += physical.sum()
        count += physical.size
    return total / count


def xarray_mean(manifest, client):
    import fsspec
    import xarray
    fs = fsspec.filesystem("reference", fo=manifest)
    ds = xarray.open_dataset(fs.get_mapper(""), engine="zarr", consolidated=False,
                             chunks={"time": FILES_PER_TASK})
    return float(client.compute(ds["sst"].mean().data).result())


def cluster(keep_freed):
    import dask
    from dask.distributed import LocalCluster
    env = dict(dask.config.get("distributed.nanny.pre-spawn-environ"))
    if keep_freed:
        env.update(KEEP_FREED)
    with dask.config.set({"distributed.nanny.pre-spawn-environ": env}):
        return LocalCluster(n_workers=4, threads_per_worker=1, processes=True, dashboard_address=":0")


def one_task_alone(manifest, runs):
    """One task's files decoded and averaged in one worker while the others wait: ms a file, the best of RUNS."""
    import dask
    import fsspec
    import xarray
    fs = fsspec.filesystem("reference", fo=manifest)
    ds = xarray.open_dataset(fs.get_mapper(""), engine="zarr", consolidated=False,
                             chunks={"time": FILES_PER_TASK})
    task = ds["sst"].isel(time=slice(0, FILES_PER_TASK)).mean().data
    best = float("inf")
    for _ in range(runs):
        t0 = time.perf_counter()
        dask.compute(task, scheduler="synchronous")
        best = min(best, time.perf_counter() - t0)
    return best * 1e3 / FILES_PER_TASK


def worker_ms_a_file(manifest, client, files, runs):
    """The workers' compute time over the archive, a file: the decoding and the partial means, the median of RUNS."""
    from dask.distributed import get_task_stream
    busy = []
    for _ in range(runs):
        with get_task_stream(client) as stream:
            xarray_mean(manifest, client)
        busy.append(sum(s["stop"] - s["start"] for t in stream.data for s in t["startstops"]
                        if s["action"] == "compute"))
    return statistics.median(busy) * 1e3 / files


def quartiles(ts):
    q = statistics.quantiles(ts, n=4) if len(ts) > 1 else [ts[0]] * 3
    return {"median_ms": statistics.median(ts) * 1e3, "q1_ms": q[0] * 1e3, "q3_ms": q[2] * 1e3}


def mean(manifest, directory, runs, out):
    from dask.distributed import Client
    files = sorted(glob.glob(os.path.join(directory, "*.hdf")))
    os.chdir(os.path.dirname(os.path.abspath(manifest)))
    manifest = os.path.basename(manifest)
    got = {"pyhdf": float(pyhdf_mean(files))}  # untimed: the page cache
    times = {"pyhdf": []}
    per_file = {}
    # One cluster at a time, so that the other's idle workers take nothing from it.
    for label, keep_freed in (("xarray_dask_default", False), ("xarray_dask", True)):
        c = cluster(keep_freed)
        client = Client(c)
        got[label] = xarray_mean(manifest, client)  # untimed: the cluster's first graph
        times[label] = []
        for _ in range(runs):
            t0 = time.perf_counter()
            pyhdf_mean(files)
            times["pyhdf"].append(time.perf_counter() - t0)
            t0 = time.perf_counter()
            xarray_mean(manifest, client)
            times[label].append(time.perf_counter() - t0)
        per_file[label] = worker_ms_a_file(manifest, client, len(files), runs)
        first = sorted(client.scheduler_info()["workers"])[:1]
        per_file[label + "_alone"] = list(client.run(one_task_alone, os.path.abspath(manifest), runs,
                                                     workers=first).values())[0]
        client.close()
        c.close()
    per_file["pyhdf"] = statistics.median(times["pyhdf"]) * 1e3 / len(files)
    result = {"files": len(files), "runs": runs, "means": got, "files_per_task": FILES_PER_TASK,
              "keep_freed": KEEP_FREED, "ms_a_file": per_file,
              "agree": all(abs(got["pyhdf"] - v) <= 1e-6 * abs(got["pyhdf"]) for v in got.values()),
              "time": {k: quartiles(v) for k, v in times.items()}}
    json.dump(result, open(out, "w"), indent=1)
    for k, v in result["time"].items():
        print("%-20s %9.1f ms (%.1f..%.1f), %.2f ms a file of one process" % (
            k, v["median_ms"], v["q1_ms"], v["q3_ms"], per_file[k]))
    print("one task alone in a worker: %.2f ms a file as started, %.2f keeping freed memory" % (
        per_file["xarray_dask_default_alone"], per_file["xarray_dask_alone"]))
    print("means: " + ", ".join("%s %.9g" % kv for kv in got.items()) + " (%s)" % (
        "agree" if result["agree"] else "DIFFER"))


if __name__ == "__main__":
    if sys.argv[1] == "--make":
        make(sys.argv[2], int(sys.argv[3]))
    else:
        mean(sys.argv[2], sys.argv[3], int(sys.argv[4]), sys.argv[5])
