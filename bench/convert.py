#!/usr/bin/python3
"""hdfutil convert beside gdalmdimtranslate (GDAL's multidimensional
translation to netCDF), in one run: MOD04, AIRS L1B and a synthetic
deflated dataset of each size given (MiB, comma-separated); wall time
(median of RUNS, run alternately), output size against the input's and
GDAL's, and peak memory. Prints a Markdown section for bench/RESULTS.md,
and with JSON_OUT writes the figures there, each ratio the median of the
per-round ratios (GDAL, convert, convert --no-compress, GDAL ...) with
their least and greatest.

    convert.py HDFUTIL SAMPLES WORKDIR [RUNS] [SYNTHETIC_MIB[,MIB...]] [JSON_OUT]

Needs Debian's python3 with pyhdf and numpy, gdal-bin and GNU time.
"""
import json
import os
import statistics
import subprocess
import sys
import time

import numpy as np
from pyhdf.SD import SD, SDC

import rounds


def synthetic(path, mib):
    """An int16 field, smooth with noise, deflated at level 4 (one stream,
    as MODIS products store theirs)."""
    cols = 4096
    rows = mib * (1 << 20) // (2 * cols)
    sd = SD(path, SDC.WRITE | SDC.CREATE | SDC.TRUNC)
    v = sd.create("field", SDC.INT16, (rows, cols))
    v.setcompress(SDC.COMP_DEFLATE, 4)
    v.setfillvalue(-9999)
    v.scale_factor = 0.01
    v.add_offset = 0.0
    rng = np.random.default_rng(1)
    x = np.linspace(0, 20, cols)
    field = np.empty((rows, cols), dtype=np.int16)
    for r in range(0, rows, 256):
        n = min(256, rows - r)
        y = np.arange(r, r + n)[:, None] / 400.0
        field[r:r + n] = (1000 * np.sin(x[None, :] + y) + rng.normal(0, 20, (n, cols))).astype(np.int16)
    # HDF4 writes a deflated contiguous dataset in one call only.
    v[:, :] = field
    v.endaccess()
    sd.end()


def timed(argv):
    """Wall time and peak resident memory (KiB) of one run. GNU time
    measures the memory: a child of this process would count the pages of
    the Python it was forked from."""
    t0 = time.perf_counter()
    p = subprocess.run(["/usr/bin/time", "-f", "%M"] + argv, stdout=subprocess.DEVNULL,
                       stderr=subprocess.PIPE, text=True)
    elapsed = time.perf_counter() - t0
    if p.returncode not in (0, 4):
        raise SystemExit(f"convert.py: {' '.join(argv)} failed")
    return elapsed, int(p.stderr.strip().splitlines()[-1])


def main():
    tool, samples, work = sys.argv[1:4]
    runs = int(sys.argv[4]) if len(sys.argv) > 4 else 5
    sizes_mib = [int(x) for x in sys.argv[5].split(",")] if len(sys.argv) > 5 else [256]
    json_out = sys.argv[6] if len(sys.argv) > 6 else None
    inputs = [("MOD04", os.path.join(samples, "MOD04_L2.A2015021.0020.051.NRT.hdf")),
              ("AIRS L1B", os.path.join(samples, "AIRS.2015.08.03.001.L1B.AMSU_Rad.v5.0.14.0.R15214205337.hdf"))]
    inputs = [(n, p) for n, p in inputs if os.path.exists(p)]
    for mib in sizes_mib:
        big = os.path.join(work, f"synthetic_{mib}.hdf")
        subprocess.run([sys.executable, __file__, "--make", big, str(mib)], check=True)
        inputs.append((f"synthetic {mib} MiB int16, deflated", big))
    rows = []
    doc = {"runs": runs, "inputs": []}
    for name, path in inputs:
        cases = {
            "gdal": ["gdalmdimtranslate", "-q", path, os.path.join(work, "gdal.nc")],
            "convert": [tool, "convert", path, "-o", os.path.join(work, "conv.nc")],
            "no_compress": [tool, "convert", path, "-o", os.path.join(work, "raw.nc"), "--no-compress"],
        }
        times = {k: [] for k in cases}
        rss = {k: 0 for k in cases}
        sizes = {}
        for k, argv in cases.items():  # once untimed: the page cache
            timed(argv)
            sizes[k] = os.path.getsize(argv[3] if k == "gdal" else argv[4])
        for _ in range(runs):
            for k, argv in cases.items():
                t, m = timed(argv)
                times[k].append(t)
                rss[k] = max(rss[k], m)
        med = {k: statistics.median(v) for k, v in times.items()}
        rows.append((name, os.path.getsize(path), med, sizes, rss))
        doc["inputs"].append({"name": name, "input_bytes": os.path.getsize(path), "output_bytes": sizes,
                              "peak_kib": rss, "median_s": med,
                              "convert_over_gdal": rounds.ratio(times["convert"], times["gdal"]),
                              "no_compress_over_gdal": rounds.ratio(times["no_compress"], times["gdal"])})
        if path.startswith(work):
            os.remove(path)
    if json_out:
        with open(json_out, "w") as f:
            json.dump(doc, f, indent=1)
    print("## hdfutil convert beside gdalmdimtranslate\n")
    print(f"`bench/convert.py` ({runs} runs each, alternately; medians of wall time; GDAL "
          f"{subprocess.run(['gdalinfo', '--version'], capture_output=True, text=True).stdout.strip()}).\n")
    print("| Input | Input size | GDAL | convert | convert --no-compress | GDAL / convert | GDAL / --no-compress "
          "| Output: convert | Output: GDAL | convert / input | Peak RSS: convert, GDAL |")
    print("|---|---|---|---|---|---|---|---|---|---|---|")
    for name, size, med, sizes, rss in rows:
        print(f"| {name} | {size / 1e6:.2f} MB | {med['gdal'] * 1e3:.0f} ms | {med['convert'] * 1e3:.0f} ms "
              f"| {med['no_compress'] * 1e3:.0f} ms | {med['gdal'] / med['convert']:.2f}x "
              f"| {med['gdal'] / med['no_compress']:.2f}x | {sizes['convert'] / 1e6:.2f} MB "
              f"| {sizes['gdal'] / 1e6:.2f} MB | {sizes['convert'] / size:.2f}x "
              f"| {rss['convert'] / 1024:.0f} MiB, {rss['gdal'] / 1024:.0f} MiB |")
    print()


if __name__ == "__main__":
    if sys.argv[1] == "--make":
        synthetic(sys.argv[2], int(sys.argv[3]))
    else:
        main()
