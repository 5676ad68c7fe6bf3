#!/usr/bin/python3
"""hdfutil png beside gdal_translate writing a scaled 8-bit PNG of the same
subdataset (-of PNG -ot Byte -scale), in one run: median wall time of runs
taken alternately, and peak memory (GNU time -v) of one run of each.

    png_bench.py HDFUTIL SAMPLES WORK RUNS [BIG_HDF [SQUARE_HDF]] > png.json

Cases: MOD05's Water_Vapor_Near_Infrared (int16 [2030, 1354], never written:
every value is the fill value), and the same dataset filled with values
(MOD05's own 5 km infrared water vapour repeated onto the 1 km grid, with a
small deterministic ripple) in a file written here with pyhdf, so that the
stretch and the colours have work to do. With BIG_HDF (run.sh's 256 MiB
float32 "data"), hdfutil alone draws it reduced to 2048 pixels: its peak
memory against the field's size. With SQUARE_HDF (run.sh's float32 [4096,
4096] "data"), hdfutil png beside gdal_translate -outsize 2048 2048, the
size hdfutil reduces it to. Each case's ratio is the median of the
per-round ratios (hdfutil, gdal, hdfutil, gdal ...) with their least and
greatest. Needs Debian's python3 with pyhdf and
numpy, gdal-bin and GNU time."""
import json
import os
import shutil
import statistics
import subprocess
import sys
import time

import numpy as np
from pyhdf.SD import SD, SDC

import rounds

MOD05 = "MOD05_L2.A2019336.2315.061.2019337071952.hdf"
FIELD = "Water_Vapor_Near_Infrared"


def filled_copy(mod05, out):
    """Water_Vapor_Near_Infrared [2030, 1354] with values and MOD05's attributes."""
    src = SD(mod05)
    ir = src.select("Water_Vapor_Infrared")
    attrs = ir.attributes()
    small = np.asarray(ir.get())
    big = np.repeat(np.repeat(small, 5, axis=0), 5, axis=1)  # [2030, 1350]
    big = np.pad(big, ((0, 0), (0, 4)), mode="edge")
    i, j = np.indices(big.shape)
    ripple = ((i * 7 + j * 13) % 21 - 10).astype(np.int16)
    valid = big != -9999
    big = np.where(valid, np.clip(big + ripple, 0, 20000), big).astype(np.int16)
    sd = SD(out, SDC.WRITE | SDC.CREATE | SDC.TRUNC)
    ds = sd.create(FIELD, SDC.INT16, big.shape)
    ds.setfillvalue(-9999)
    ds.setrange(0, 20000)
    for name in ("scale_factor", "add_offset"):
        ds.attr(name).set(SDC.FLOAT64, float(attrs[name]))
    ds.attr("units").set(SDC.CHAR8, "cm")
    ds[:] = big
    ds.endaccess()
    sd.end()
    src.end()
    return int(big.nbytes)


def run(argv):
    subprocess.run(argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True,
                   env=dict(os.environ, GDAL_PAM_ENABLED="NO"))


def peak_kib(argv):
    t = subprocess.run(["/usr/bin/time", "-v"] + argv, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                       text=True, check=True, env=dict(os.environ, GDAL_PAM_ENABLED="NO"))
    for line in t.stderr.splitlines():
        if "Maximum resident set size" in line:
            return int(line.rsplit(":", 1)[1])
    return None


def timed(cases, runs):
    """Seconds of each command's runs, taken alternately after one untimed run each."""
    times = {label: [] for label, _ in cases}
    for _, argv in cases:
        run(argv)
    for _ in range(runs):
        for label, argv in cases:
            t0 = time.perf_counter()
            run(argv)
            times[label].append(time.perf_counter() - t0)
    return times


def main():
    tool, samples, work, runs = sys.argv[1:5]
    big = sys.argv[5] if len(sys.argv) > 5 else None
    runs = int(runs)
    if shutil.which("gdal_translate") is None:
        sys.exit("png_bench.py: gdal_translate not found (Debian: gdal-bin)")
    mod05 = os.path.join(samples, MOD05)
    filled = os.path.join(work, "wv_filled.hdf")
    filled_bytes = filled_copy(mod05, filled)
    # What the program takes before it reads anything (its libraries, HDF4's
    # and HDF-EOS2's among them), to tell png's own share of the peak apart.
    out = {"runs": runs, "cases": [], "start_peak_kib": peak_kib([tool, "--version"])}
    square = sys.argv[6] if len(sys.argv) > 6 else None
    cases = [("MOD05 (all fill)", mod05, FIELD, 'HDF4_EOS:EOS_SWATH:"%s":mod05:%s' % (mod05, FIELD), [], filled_bytes),
             ("MOD05 filled", filled, FIELD, 'HDF4_SDS:UNKNOWN:"%s":0' % filled, [], filled_bytes)]
    if square:
        cases.append(("float32 [4096, 4096], reduced to 2048 x 2048", square, "data",
                      'HDF4_SDS:UNKNOWN:"%s":0' % square, ["-outsize", "2048", "2048"], 4096 * 4096 * 4))
    for label, path, field, subdataset, outsize, field_bytes in cases:
        ours = [tool, "png", path, field, "-o", os.path.join(work, "hdfutil.png")]
        gdal = ["gdal_translate", "-q", "-of", "PNG", "-ot", "Byte", "-scale"] + outsize + [
            subdataset, os.path.join(work, "gdal.png")]
        t = timed([("hdfutil", ours), ("gdal", gdal)], runs)
        case = {"label": label, "field_bytes": field_bytes, "hdfutil_s": statistics.median(t["hdfutil"]),
                "gdal_s": statistics.median(t["gdal"]), "ratio_rounds": rounds.ratio(t["hdfutil"], t["gdal"]),
                "hdfutil_peak_kib": peak_kib(ours), "gdal_peak_kib": peak_kib(gdal),
                "hdfutil_png_bytes": os.path.getsize(os.path.join(work, "hdfutil.png")),
                "gdal_png_bytes": os.path.getsize(os.path.join(work, "gdal.png"))}
        case["ratio"] = case["ratio_rounds"]["median"]
        case["peak_over_field"] = case["hdfutil_peak_kib"] * 1024 / field_bytes
        out["cases"].append(case)
    os.remove(filled)
    if big:
        argv = [tool, "png", big, "data", "-o", os.path.join(work, "big.png")]
        t0 = time.perf_counter()
        run(argv)
        seconds = time.perf_counter() - t0
        field = SD(big).select("data")
        rows, cols = field.info()[2]
        out["big"] = {"dims": [rows, cols], "field_bytes": rows * cols * 4, "seconds": seconds,
                      "peak_kib": peak_kib(argv)}
    for f in ("hdfutil.png", "gdal.png", "big.png"):
        if os.path.exists(os.path.join(work, f)):
            os.remove(os.path.join(work, f))
    json.dump(out, sys.stdout, indent=1)
    print()


main()
