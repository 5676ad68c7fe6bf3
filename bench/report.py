#!/usr/bin/python3
"""Turns one run.sh run into bench/RESULTS.md (written to standard output).

Benchmark names read CASE/IMPL[/ARGS]; every IMPL's median wall time is
divided by the median of IMPL "raw" with the same CASE and ARGS (the raw
HDF4 sequence, or the plain strstr scan), so a ratio above 1 is slower."""
import argparse
import datetime
import json
import os
import platform
import re
import sys

UNIT = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}

p = argparse.ArgumentParser()
# --batch-only, --refs-only, --streams-only, --combine-only: the section of one
# bench/batch_vs_hdp.sh, bench/refs.sh, bench/deflate_streams.py or
# bench/combine.sh run by itself; --geo-only: the geolocation goals and cases
# of a benchmark run of the geo_ cases alone, beside geotiepoints.
whole = all(o not in sys.argv for o in ("--batch-only", "--refs-only", "--streams-only", "--combine-only", "--geo-only"))
p.add_argument("--bench", required=whole)
p.add_argument("--pyhdf", required=whole)
p.add_argument("--cli", required=whole)
p.add_argument("--cli-file", required=whole)
p.add_argument("--dump-time", required=whole)
p.add_argument("--dump-bytes", type=int, required=whole)
p.add_argument("--command", required=whole)
p.add_argument("--deflate")
p.add_argument("--pyhdf-deflate")
p.add_argument("--publish")
p.add_argument("--png")
p.add_argument("--pyhdf-physical")
p.add_argument("--batch")
p.add_argument("--batch-only", action="store_true")
p.add_argument("--ls-objects")
p.add_argument("--refs")
p.add_argument("--refs-only", action="store_true")
# bench/deflate_streams.py's JSON; --streams-only: its section by itself.
p.add_argument("--streams")
p.add_argument("--streams-only", action="store_true")
p.add_argument("--combine")
p.add_argument("--combine-only", action="store_true")
p.add_argument("--geotiepoints")
p.add_argument("--geotiepoints-distances")
p.add_argument("--geo-only", action="store_true")
a = p.parse_args()
png = json.load(open(a.png)) if a.png else None


def ratio_text(r):
    return "%.2fx (%.2f-%.2f)" % (r["median"], r["least"], r["greatest"])


def streams_goals(st):
    """Goal rows of the streaming readers on deflated fields: met only when
    every round's ratio is within the bound."""
    rows = []
    for l in st["layouts"]:
        name = l["layout"].replace("_", " ")
        rows += [("hdfutil stats within 1.2x the library's whole read, deflated %s" % name,
                  l["stats_over_whole_read"], 1.2),
                 ("hdfutil stats at most 0.25x pyhdf + numpy, deflated %s" % name, l["stats_over_pyhdf"], 0.25),
                 ("hdfutil png no slower than gdal_translate -scale -outsize, deflated %s" % name,
                  l["png_over_gdal"], 1.0)]
    return ["| %s | %s | %s |" % (g, ratio_text(r), "yes" if r["greatest"] <= bound else "no")
            for g, r, bound in rows]


def streams_section(st):
    """The streaming readers beside their peers on a 256 MiB deflated field."""
    ms = lambda sec: "%.0f ms" % (sec * 1e3)
    out = ["### Streaming readers on a deflated field\n",
           "An int16 [%d, %d] field (%d MiB), deflate level 6, in three layouts, each command run once a round, "
           "in turn, for %d rounds (bench/deflate_streams.py): `hdfutil stats FILE field` against the library's "
           "whole read of it (`hdf_utils_bench_create read`, timed in-process) and pyhdf + numpy computing the "
           "same count, extremes, mean and deviation (timed in-process), and `hdfutil png FILE field` (reduced "
           "to 1024 x 2048) against `gdal_translate -of PNG -ot Byte -scale -outsize 2048 1024`. Ratios are "
           "medians of the per-round ratios (least-greatest); load average %.1f before, %.1f after.\n" % (
               st["rows"], st["cols"], st["bytes"] // 2**20, st["rounds"], st["load_before"][0],
               st["load_after"][0]),
           "| Layout (stored) | whole read | stats | pyhdf stats | png | gdal png | stats / whole | stats / pyhdf "
           "| png / gdal | png peak, gdal peak | png reads |",
           "|---|---|---|---|---|---|---|---|---|---|---|"]
    for l in st["layouts"]:
        t = {k: v["median"] for k, v in l["seconds"].items()}
        out.append("| %s (%.1f MiB) | %s | %s | %s | %s | %s | %s | %s | %s | %.1f MiB, %.1f MiB | %.1f MiB |" % (
            l["layout"].replace("_", " "), l["file_bytes"] / 2**20, ms(t["whole_read"]), ms(t["stats"]),
            ms(t["pyhdf_stats"]), ms(t["png"]), ms(t["gdal_png"]),
            ratio_text(l["stats_over_whole_read"]), ratio_text(l["stats_over_pyhdf"]), ratio_text(l["png_over_gdal"]),
            l["png_peak_kib"] / 1024, l["gdal_peak_kib"] / 1024, l["png_bytes_read"] / 2**20))
    if all("stats_over_base" in l for l in st["layouts"]):
        out.append("\nAgainst the build before the read plan, in the same rounds (new / old): " + "; ".join(
            "%s: stats %s, png %s (png read %.1f MiB, was %.1f MiB; peak %.1f MiB, was %.1f MiB)" % (
                l["layout"].replace("_", " "), ratio_text(l["stats_over_base"]), ratio_text(l["png_over_base"]),
                l["png_bytes_read"] / 2**20, l["base_png_bytes_read"] / 2**20, l["png_peak_kib"] / 1024,
                l["base_png_peak_kib"] / 1024) for l in st["layouts"]) + ".")
    return "\n".join(out)


def batch_goals(b):
    """Goal rows of hdfutil on many files beside the hdp loop."""
    runs = b["runs"]
    loop, dflt, one = (runs[k]["median_ms"] / b["files"] for k in ("hdp_loop", "hdfutil_ls_a", "hdfutil_ls_a_j1"))
    peak = b["peak_kb"]
    rows = [
        ("hdfutil ls -a on %d files in one command (default -j %d) at least 8x faster than a shell loop of "
         "hdp dumpsds -h" % (b["files"], b["default_jobs"]),
         "%.1fx (%.3f ms a file against %.2f ms)" % (b["speedup_default"], dflt, loop), b["speedup_default"] >= 8),
        ("the same with -j 1 no slower per file than the loop", "%.2fx (%.2f ms a file)" % (b["speedup_j1"], one),
         b["speedup_j1"] >= 1),
        ("hdfutil ls -a -j 1 on %d files within 1.3x one hdp dumpsds -h process given all of them" % b["files"],
         "%.2fx" % b["j1_vs_hdp_one"], b["j1_vs_hdp_one"] <= 1.3),
        ("hdfutil ls -a -j 8 no slower than xargs -P8 -n25 hdp dumpsds -h", "%.2fx" % b["j8_vs_hdp_xargs8"],
         b["j8_vs_hdp_xargs8"] <= 1.0),
        ("hdfutil's own peak memory (not its workers') independent of the number of files",
         "%d KiB on 100 files, %d KiB on %d files: %.3fx" % (peak["100"], peak[str(b["files"])], b["files"],
                                                             b["peak_ratio"]), b["peak_ratio"] <= 1.05),
    ]
    return ["| %s | %s | %s |" % (g, m, "yes" if ok else "no") for g, m, ok in rows]


def batch_section(b):
    runs = b["runs"]
    out = ["### hdfutil on %d files\n" % b["files"],
           "`hdfutil ls -a -r DIR` over %d copies of the sample files (cycled, every copy a file of its own), "
           "with the default -j (%d here: the CPUs this process may use) and with -j 1, beside "
           "`for f in DIR/*; do hdp dumpsds -h \"$f\"; done`, one hdp process given every file and "
           "`xargs -P8 -n25 hdp dumpsds -h`; %d runs each, alternating, output discarded. "
           "Speed-up: the loop's median over the command's. Page faults (minor) and context switches: the whole "
           "run's, workers included, median of 3 runs (/usr/bin/time). Peak memory: VmHWM of hdfutil's own "
           "process at exit, median of 3 runs.%s\n" % (
               b["files"], b["default_jobs"], b["runs_each"],
               " Load average %s." % ", ".join(b["load"]) if "load" in b else "")]
    out.append("| Command | Median | Quartiles | Per file | Speed-up |")
    out.append("|---|---|---|---|---|")
    loop = runs["hdp_loop"]["median_ms"]
    cases = (("hdp_loop", "shell loop of hdp dumpsds -h"), ("hdp_one", "one hdp dumpsds -h given every file"),
             ("hdp_xargs8", "xargs -P8 -n25 hdp dumpsds -h"), ("hdfutil_ls_a", "hdfutil ls -a -r (default -j)"),
             ("hdfutil_ls_a_j8", "hdfutil ls -a -j 8 -r"), ("hdfutil_ls_a_j1", "hdfutil ls -a -j 1 -r"),
             ("before_ls_a_j8", "the build before, -j 8"), ("before_ls_a_j1", "the build before, -j 1"))
    out[-2:] = ["| Command | Median | Quartiles | Per file | Speed-up | Page faults | Context switches (vol./invol.) |",
                "|---|---|---|---|---|---|---|"]
    for label, what in cases:
        if label not in runs:
            continue
        r = runs[label]
        counted = "| %d | %d / %d" % (r["page_faults"], r["voluntary_switches"], r["involuntary_switches"]) \
            if "page_faults" in r else "| | "
        out.append("| %s | %.0f ms | %.0f..%.0f ms | %.3f ms | %.2fx %s |" % (
            what, r["median_ms"], r["q1_ms"], r["q3_ms"], r["median_ms"] / b["files"], loop / r["median_ms"], counted))
    out.append("\nParent peak memory: %d KiB on 100 files, %d KiB on %d files (%.3fx).\n" % (
        b["peak_kb"]["100"], b["peak_kb"][str(b["files"])], b["files"], b["peak_ratio"]))
    return "\n".join(out)


def refs_goals(r):
    """Goal rows of hdfutil refs: its time beside ls -a, the bytes of a slab."""
    t = {c["label"]: c for c in r["time"]}
    ratio = t["hdfutil_refs"]["median_ms"] / t["hdfutil_ls_a"]["median_ms"]
    b = r["bytes"]
    worst = max(s["chunks_read"] for s in b["slabs"])
    right = all(s["values_right"] for s in b["slabs"])
    rows = [
        ("hdfutil refs on MOD04 (71 datasets) under 2x hdfutil ls -a on it",
         "%.2fx (%.1f ms against %.1f ms)" % (ratio, t["hdfutil_refs"]["median_ms"], t["hdfutil_ls_a"]["median_ms"]),
         ratio < 2),
        ("a 1 MiB slab of a 256 MiB contiguous dataset read through the manifest fetches at most 2 chunks' bytes",
         "at most %.2f chunks (%d bytes; chunks of %d)%s" % (
             worst, max(s["bytes_read"] for s in b["slabs"]), b["chunk_bytes"], "" if right else ", VALUES WRONG"),
         worst <= 2 and right),
    ]
    return ["| %s | %s | %s |" % (g, m, "yes" if ok else "no") for g, m, ok in rows]


def refs_section(r):
    t = {c["label"]: c for c in r["time"]}
    b = r["bytes"]
    out = ["### hdfutil refs\n",
           "`hdfutil refs MOD04 -o FILE` (manifest written whole: temporary, fsync, rename) beside "
           "`hdfutil ls -a MOD04`, %d runs each, alternating, output discarded (bench/refs.sh). Then a float32 "
           "[16384, 4096] dataset (256 MiB, contiguous, written by pyhdf), its manifest, and two 1 MiB slabs "
           "(64 rows) read through fsspec + zarr in a process without HDF4, the bytes counted in the file "
           "system under fsspec's reference filesystem (bench/refs_bytes.py).\n" % r["runs"]]
    out.append("| Command | Median | Quartiles | Ratio |")
    out.append("|---|---|---|---|")
    for label, what in (("hdfutil_ls_a", "`hdfutil ls -a`"), ("hdfutil_refs", "`hdfutil refs -o FILE`")):
        c = t[label]
        out.append("| %s | %.2f ms | %.2f..%.2f ms | %.2fx |" % (
            what, c["median_ms"], c["q1_ms"], c["q3_ms"],
            c["median_ms"] / t["hdfutil_ls_a"]["median_ms"]))
    out.append("\nChunks of %s values (%d bytes):\n" % ("x".join(str(x) for x in b["chunks"]), b["chunk_bytes"]))
    out.append("| Slab | Rows | Bytes read | Ranges | Chunks' worth | Values |")
    out.append("|---|---|---|---|---|---|")
    for s in b["slabs"]:
        out.append("| %s | %d..%d | %d | %d | %.2f | %s |" % (s["slab"], s["rows"][0], s["rows"][1] - 1,
                                                           s["bytes_read"], s["ranges"], s["chunks_read"],
                                                           "right" if s["values_right"] else "wrong"))
    return "\n".join(out) + "\n"


if a.streams_only:
    st = json.load(open(a.streams))
    print("| Goal | Measured | Met |\n|---|---|---|")
    print("\n".join(streams_goals(st)))
    print("\n" + streams_section(st))
    sys.exit(0)
def combine_goals(c):
    """Goal rows of refs --combine: its time beside making the manifests, Dask's mean beside pyhdf's loop."""
    t = {x["label"]: x for x in c["time"]}
    ratio = t["combine"]["median_ms"] / t["manifests"]["median_ms"]
    m = c["mean"]
    speedup = m["time"]["pyhdf"]["median_ms"] / m["time"]["xarray_dask"]["median_ms"]
    rows = [
        ("hdfutil refs --combine of %d daily grids of 1 MiB within 2x making their %d manifests in batch mode"
         % (c["files"], c["files"]),
         "%.2fx (%.0f ms against %.0f ms)" % (ratio, t["combine"]["median_ms"], t["manifests"]["median_ms"]),
         ratio <= 2),
        ("the mean over them through xarray + Dask (4 workers) at least 3x faster than a pyhdf loop",
         "%.2fx (%.0f ms against %.0f ms)%s" % (speedup, m["time"]["xarray_dask"]["median_ms"],
                                               m["time"]["pyhdf"]["median_ms"], "" if m["agree"] else ", MEANS DIFFER"),
         speedup >= 3 and m["agree"]),
    ]
    return ["| %s | %s | %s |" % (g, v, "yes" if ok else "no") for g, v, ok in rows]


def combine_section(c):
    t = {x["label"]: x for x in c["time"]}
    m = c["mean"]
    out = ["### hdfutil refs --combine\n",
           "%d synthetic daily grids, int16 512 x 1024 (1 MiB, contiguous), each with a fill value, HDF4's "
           "calibration and inventory metadata giving its date, written by pyhdf (bench/combine_mean.py). "
           "`hdfutil refs -r DAYS -o DIR/ -j 4` (a manifest a file, each published whole) beside "
           "`hdfutil refs --combine time -r DAYS -o FILE -j 4` (the same manifests made by the workers, "
           "combined as they come), %d runs each, alternating (bench/combine.sh).\n" % (c["files"], c["runs"])]
    out.append("| Command | Median | Quartiles | Ratio |")
    out.append("|---|---|---|---|")
    for label, what in (("manifests", "`hdfutil refs -r DAYS -o DIR/ -j 4`"),
                        ("combine", "`hdfutil refs --combine time -r DAYS -o FILE -j 4`")):
        x = t[label]
        out.append("| %s | %.1f ms | %.1f..%.1f ms | %.2fx |" % (
            what, x["median_ms"], x["q1_ms"], x["q3_ms"], x["median_ms"] / t["manifests"]["median_ms"]))
    names = {"pyhdf": "pyhdf loop", "xarray_dask_default": "xarray + Dask, 4 workers as started",
             "xarray_dask": "xarray + Dask, 4 workers keeping freed memory"}
    keep = ", ".join("%s=%d" % kv for kv in sorted(m["keep_freed"].items()))
    out.append("\nThe mean over the archive's valid physical values, %d runs each, alternating: a pyhdf loop over "
               "the files (read, mask the fill value, calibrate in float64, sum) beside xarray on the combined "
               "manifest (opened anew each run) with Dask's distributed scheduler on LocalClusters of 4 worker "
               "processes, started before the timing, in tasks of %d files, as xarray decodes by default "
               "(float32): once on workers as Dask starts them, once on workers that keep the memory they free "
               "(%s in the nanny's environment, as the README starts them). The time a file is one process's: "
               "the loop's median over the files, the workers' compute time summed over all their tasks "
               "(the median of %d runs more), over the files. Means: %s.\n" % (
                   m["runs"], m["files_per_task"], keep, m["runs"],
                   ", ".join("%s %.9g" % (names[k], v) for k, v in m["means"].items())))
    out.append("| Reader | Median | Quartiles | Speed-up | Time a file |")
    out.append("|---|---|---|---|---|")
    for label, what in names.items():
        x = m["time"][label]
        out.append("| %s | %.1f ms | %.1f..%.1f ms | %.2fx | %.2f ms |" % (
            what, x["median_ms"], x["q1_ms"], x["q3_ms"], m["time"]["pyhdf"]["median_ms"] / x["median_ms"],
            m["ms_a_file"][label]))
    per = m["ms_a_file"]
    bound = 4 * per["pyhdf"] / per["xarray_dask_alone"]
    busy = per["xarray_dask"] * m["files"] / 4
    out.append("\nThe workers' time goes to decoding, not reading (the files are in the page cache): xarray's CF "
               "decoding of the stored big-endian int16 into masked float32 (a conversion, a comparison, a "
               "where, a copy scaled and offset) and the NaN-skipping mean (a NaN test and a copy for the sum, "
               "another NaN test for the count) are about ten passes over arrays the size of a task's chunk, "
               "where pyhdf's loop reads the file in native order and sums the valid values once. On workers as "
               "Dask starts them (MALLOC_TRIM_THRESHOLD_=65536, which also holds glibc's mmap threshold at "
               "128 KiB) each of those arrays is mapped and page-faulted in anew. One task's files averaged in "
               "one worker while the others wait cost %.2f ms a file keeping freed memory, %.2f on a worker as "
               "started, against %.2f when all 4 work at once (memory bandwidth and cores shared), so even "
               "with no scheduling at all 4 workers can be at most 4 x %.2f / %.2f = %.1fx the loop with the "
"decoding costing what it does here. Of the %.0f ms a run took, the workers were busy %.0f ms "
               "each on average; the rest is the scheduler, the imbalance of %d tasks over 4 workers, and the "
               "workers' share of a machine that other work kept at the load given above." % (
                   per["xarray_dask_alone"], per["xarray_dask_default_alone"], per["xarray_dask"],
                   per["pyhdf"], per["xarray_dask_alone"], bound, m["time"]["xarray_dask"]["median_ms"], busy,
                   -(-m["files"] // m["files_per_task"])))
    return "\n".join(out) + "\n"


if a.combine_only:
    c = json.load(open(a.combine))
    print("\n".join(["| Goal | Measured | Met |", "|---|---|---|"] + combine_goals(c)) + "\n")
    print(combine_section(c))
    sys.exit(0)

if a.refs_only:
    r = json.load(open(a.refs))
    print("\n".join(["| Goal | Measured | Met |", "|---|---|---|"] + refs_goals(r)) + "\n")
    print(refs_section(r))
    sys.exit(0)

if a.batch_only:
    b = json.load(open(a.batch))
    print("\n".join(["| Goal | Measured | Met |", "|---|---|---|"] + batch_goals(b)) + "\n")
    print(batch_section(b))
    sys.exit(0)

doc = json.load(open(a.bench))
runs = {}  # (case, args) -> {impl: entry}
order = []
for b in doc["benchmarks"]:
    if b.get("aggregate_name") != "median":
        continue
    parts = [x for x in b["run_name"].split("/")
             if not re.match(r"(iterations|repeats|real_time|min_time):", x)]
    case, impl, args = parts[0], parts[1], "/".join(parts[2:])
    b["seconds"] = b["real_time"] * UNIT[b["time_unit"]]
    key = (case, args)
    if key not in runs:
        runs[key] = {}
        order.append(key)
    runs[key][impl] = b


def ratio(key, impl, base="raw"):
    r = runs.get(key, {})
    if impl not in r or base not in r:
        return None
    return r[impl]["seconds"] / r[base]["seconds"]


def fmt_time(s):
    for unit, f in (("s", 1), ("ms", 1e-3), ("us", 1e-6), ("ns", 1e-9)):
        if s >= f:
            return "%.3g %s" % (s / f, unit)
    return "%.3g ns" % (s / 1e-9)


def g(v):
    return "n/a" if v is None else "%.2fx" % v


def distances():
    """geotiepoints_distances.py's figures, by the name of the positions file."""
    if not a.geotiepoints_distances:
        return {}
    d = json.load(open(a.geotiepoints_distances))
    return {} if "missing" in d else {os.path.basename(k): v for k, v in d.items()}


def geo_goals():
    """Goal rows of MOD05's 1 km positions: time beside reading the field and geotiepoints, and
    distances to geotiepoints' positions."""
    rows = []
    for case, what in (("geo_mod05", "MOD05's field as stored (never written: HDF4 fills it)"),
                       ("geo_mod05_filled", "the same layout with the field written, deflate-compressed")):
        key = (case, "file:%d" % (case == "geo_mod05_filled"))
        for impl, how in (("hdfu_eos_geolocate", "across scans"), ("hdfu_eos_geolocate_scans", "scan by scan")):
            if key in runs and impl in runs[key]:
                r = ratio(key, impl)
                ties = ratio(key, impl, "raw_tie_points")
                rows.append(("Geolocation (%s) of the whole 2030 x 1354 field within 2x reading the field: %s" %
                             (how, what), "%s (%s of reading the tie points alone)" % (g(r), g(ties)),
                             r is not None and r <= 2))
    gt = json.load(open(a.geotiepoints)) if a.geotiepoints else {}
    key = ("geo_mod05", "file:0")
    if "median_s" in gt and "hdfu_eos_geolocate_scans" in runs.get(key, {}):
        ours = runs[key]["hdfu_eos_geolocate_scans"]["seconds"]
        r = ours / gt["median_s"]
        rows.append(("Scan-by-scan positions of MOD05's 1 km field (from the file: tie points, zenith) no slower "
                     "than geotiepoints' modis_5km_to_1km of them (tie points in memory)",
                     "%s (%s against %s)" % (g(r), fmt_time(ours), fmt_time(gt["median_s"])), r <= 1))
    d = distances().get("scans")
    if d:
        rows.append(("1 km positions scan by scan within 5 m of geotiepoints' at the median, 50 m at the 99th "
                     "percentile", "%.2f m, %.2f m" % (d["median"], d["p99"]), d["median"] <= 5 and d["p99"] <= 50))
    return ["| %s | %s | %s |" % (goal, m, "yes" if ok else "no") for goal, m, ok in rows]


def geotiepoints_section():
    gt = json.load(open(a.geotiepoints)) if a.geotiepoints else {}
    d = distances()
    if "median_s" not in gt and not d:
        return ""
    out = ["### geotiepoints\n",
           "python3-geotiepoints' `modis_5km_to_1km(lon, lat, sensor_zenith)` on MOD05's tie points "
           "(read once with pyhdf; the interpolation alone, median of %d calls: %s), and the distance from "
           "each 1 km position hdfu_eos_geolocate_scans gives (scans from Number_of_Instrument_Scans) and "
           "hdfu_eos_geolocate gives (across scans) to geotiepoints' (bench/geotiepoints_mod05.py, "
           "tests/geotiepoints_distances.py).\n" % (len(gt.get("times_s", [])), fmt_time(gt["median_s"])
                                                   if "median_s" in gt else "n/a")]
    out.append("| Positions | Median | 95th | 99th | Worst |")
    out.append("|---|---|---|---|---|")
    for name, what in (("scans", "scan by scan"), ("across_scans", "across scans")):
        if name in d:
            x = d[name]
            out.append("| %s | %.2f m | %.2f m | %.2f m | %.2f m |" % (what, x["median"], x["p95"], x["p99"],
                                                                      x["max"]))
    return "\n".join(out) + "\n"


def extra(b):
    out = []
    if "bytes_per_second" in b:
        out.append("%.0f MB/s" % (b["bytes_per_second"] / 1e6))
    for k in ("SDend_ms", "file_MiB"):
        if k in b:
            out.append("%s %.2f" % (k, b[k]))
    return ", ".join(out)


GEO_TITLES = {
    "geo_mod05": "hdfu_eos_geolocate (across scans) and hdfu_eos_geolocate_scans (scan by scan, as "
                 "Number_of_Instrument_Scans says, following Sensor_Zenith) of MOD05's whole "
                 "Water_Vapor_Near_Infrared (2030 x 1354, 5 km tie points, offset 2, increment 5) into the "
                 "caller's buffers, vs reading the field whole (raw: SDstart..SDend; the field was never "
                 "written, so HDF4 fills it) and vs reading the tie points alone (raw_tie_points), which any "
                 "geolocation must read.",
    "geo_mod05_filled": "The same on MOD05's layout written with HDF-EOS2 (its tie points, maps, sensor zenith "
                        "and scans), the 1 km field holding values, deflate-compressed, as a granule's fields are.",
}


def case_table(case, titles):
    out = ["### %s\n" % case]
    if case in titles:
        out.append(titles[case] + "\n")
    out.append("| Args | Impl | Median | Ratio to raw | |")
    out.append("|---|---|---|---|---|")
    for key in order:
        if key[0] != case:
            continue
        for impl, b in runs[key].items():
            r = ratio(key, impl, "stored_read_int16" if case == "physical" else "raw")
            out.append("| %s | %s | %s | %s | %s |" % (key[1] or "-", impl, fmt_time(b["seconds"]),
                                                       "" if impl == "raw" else g(r), extra(b)))
    return "\n".join(out) + "\n"


if a.geo_only:
    print("\n".join(["| Goal | Measured | Met |", "|---|---|---|"] + geo_goals()) + "\n")
    for case in ("geo_mod05", "geo_mod05_filled"):
        print(case_table(case, GEO_TITLES))
    print(geotiepoints_section())
    sys.exit(0)

ctx = doc["context"]
cpu = "?"
try:
    for line in open("/proc/cpuinfo"):
        if line.startswith("model name"):
            cpu = line.split(":", 1)[1].strip()
            break
except OSError:
    pass
py = json.load(open(a.pyhdf))
cli = {c["label"]: c for c in json.load(open(a.cli))}
peak_kb = 0
for line in open(a.dump_time):
    if "Maximum resident set size" in line:
        peak_kb = int(line.rsplit(":", 1)[1])

print("# Benchmark results\n")
print("Refreshed by `bench/run.sh`; every figure below comes from one run of it.\n")
print("- Date: %s" % ctx["date"])
print("- Machine: %s, %d CPUs at %.0f MHz, %s; load average at start %s" %
      (cpu, ctx["num_cpus"], ctx["mhz_per_cpu"], platform.platform(),
       ", ".join("%.2f" % x for x in ctx.get("load_avg", []))))
print("- Command: `%s`" % a.command)
print("- Figures: medians of %d repetitions (wall time). Ratio: the median over the median "
      "of the raw HDF4 sequence (or strstr) of the same case in the same run; above 1 is slower."
      % next(iter(next(iter(runs.values())).values()))["repetitions"])
print()

# ---- goals
print("## Goals\n")
print("| Goal | Measured | Met |")
print("|---|---|---|")
worst = []
for key in order:
    case, args = key
    if case in ("create", "slab_write", "slab_read", "readers"):
        for impl in ("lib", "rdSDS", "read_SDS"):
            r = ratio(key, impl)
            if r is not None:
                worst.append((r, "%s/%s/%s" % (case, impl, args)))
w = max(worst)
print("| Every C wrapper within 1.05x its raw sequence | worst %s (%s) | %s |" %
      (g(w[0]), w[1], "yes" if w[0] <= 1.05 else "no"))
big = runs.get(("bigread", ""), {})
best_raw = max(big[k]["bytes_per_second"] for k in ("raw", "raw_slabs_1MiB", "raw_huge_pages") if k in big)
for impl in ("readall_sds", "read_SDS", "cpp_dataset_read", "cpp_file_read_named"):
    if impl in big:
        mbs = big[impl]["bytes_per_second"]
        vs_py = mbs / (py["MBps"] * 1e6)
        vs_raw = mbs / best_raw
        print("| %s at least pyhdf and 0.8x the best raw read | %.0f MB/s: %.2fx pyhdf, %.2fx best raw | %s |" %
              (impl, mbs / 1e6, vs_py, vs_raw, "yes" if vs_py >= 1 and vs_raw >= 0.8 else "no"))
odl = [(ratio(k, "parse_odl"), k[1]) for k in order if k[0] == "odl" and ratio(k, "parse_odl")]
w = max(odl)
print("| parse_odl within 2x strstr | worst %s (%s) | %s |" % (g(w[0]), w[1], "yes" if w[0] <= 2 else "no"))
app = runs.get(("append", ""), {})
if "cpp_appender" in app:
    r = ratio(("append", ""), "cpp_appender")
    print("| C++ appender within 1.1x the per-row cost of a fixed-size dataset | %s | %s |" %
          (g(r), "yes" if r <= 1.1 else "no"))
tree = ("odl_tree", "AIRS_coremetadata")
if tree in runs:
    r_open, r_mem = ratio(tree, "hdfu_odl_parse", "raw_with_open"), ratio(tree, "hdfu_odl_parse")
    print("| ODL tree of AIRS's 40,900-byte coremetadata faster than reading the attribute from the file "
          "| %s of reading it with SDstart..SDend, %s of copying it from the open file | %s |" %
          (g(r_open), g(r_mem), "yes" if r_open is not None and r_open < 1 else "no"))
for row in geo_goals():
    print(row)
r = cli["hdfutil_ls_a"]["median_ms"] / cli["hdp_list"]["median_ms"]
print("| hdfutil ls -a at most 1.2x hdp list (%s) | %s | %s |" % (a.cli_file, g(r), "yes" if r <= 1.2 else "no"))
phys = runs.get(("physical", ""), {})
if "stored_read_int16" in phys:
    stored_s = phys["stored_read_int16"]["seconds"]
    for impl, goal in (("physical_read_float64", 1.15), ("physical_read_float32", 1.15), ("stats", 1.3)):
        if impl in phys:
            r = phys[impl]["seconds"] / stored_s
            print("| %s within %.2fx the stored read (256 MiB int16) | %s | %s |" %
                  (impl, goal, g(r), "yes" if r <= goal else "no"))
    if a.pyhdf_physical and "physical_read_float64" in phys:
        pp = json.load(open(a.pyhdf_physical))
        r = phys["physical_read_float64"]["seconds"] / pp["median_s"]
        print("| physical_read_float64 faster than pyhdf + numpy reading, masking, scaling | %s (pyhdf %s) | %s |" %
              (g(r), fmt_time(pp["median_s"]), "yes" if r < 1 else "no"))
ls_objects = {c["label"]: c for c in json.load(open(a.ls_objects))} if a.ls_objects else None
if ls_objects:
    m = {k: c["median_ms"] for k, c in ls_objects.items()}
    r = m["hdfutil_ls_10k"] / m["hdfutil_ls_1k"]
    print("| hdfutil ls on 10,000 objects at most 11x on 1,000 | %s | %s |" % (g(r), "yes" if r <= 11 else "no"))
    for n in ("1k", "10k"):
        r = m["hdfutil_ls_" + n] / m["hdp_list_" + n]
        print("| hdfutil ls at most 2x hdp list (%s objects) | %s | %s |" % (n, g(r), "yes" if r <= 2 else "no"))
r = peak_kb * 1024 / a.dump_bytes
print("| hdfutil dump peak memory below 1.25x a 64 MiB dataset | %.1f MiB peak, %.2fx | %s |" %
      (peak_kb / 1024, r, "yes" if r < 1.25 else "no"))
for c in (png or {}).get("cases", []):
    print("| hdfutil png at least as fast as gdal_translate -scale, %s | %.2fx | %s |" %
          (c["label"], c["ratio"], "yes" if c["ratio"] <= 1 else "no"))
    print("| hdfutil png peak memory below 1.5x the field's stored size, %s | %.1f MiB, %.2fx | %s |" %
          (c["label"], c["hdfutil_peak_kib"] / 1024, c["peak_over_field"],
           "yes" if c["peak_over_field"] < 1.5 else "no"))
if a.streams:
    for row in streams_goals(json.load(open(a.streams))):
        print(row)
if a.batch:
    for row in batch_goals(json.load(open(a.batch))):
        print(row)
if a.refs:
    for row in refs_goals(json.load(open(a.refs))):
        print(row)
if a.combine:
    for row in combine_goals(json.load(open(a.combine))):
        print(row)
print()

# ---- every case
TITLES = {
    "create": "CreateSDS x 1000 (float32 [100, 1000], 6 attributes, 2 dimension names) vs "
              "SDcreate + SDgetdimid/SDsetdimname x2 + SDsetattr x6 + SDendaccess; own_dims:1 "
              "names every dimension anew. Time per 1000 datasets; SDend timed apart.",
    "slab_write": "sd_writedata of a 1 x 1000 float32 slab into the last of N datasets vs "
                  "SDnametoindex + SDselect + SDwritedata + SDendaccess (raw), vs SDwritedata "
                  "on a held access (raw_held) and the C++ held dataset (cpp_held).",
    "slab_read": "sd_readdata of the same slab; same comparisons.",
    "append": "10 000 rows of 1000 float32, one file each run, SDend included: fixed-size "
              "dataset (raw), CreateSDS's unlimited dataset (4 MiB blocks), unlimited with "
              "HDF4's default block size, one SDwritedata per row each; and the C++ row "
              "appender on CreateSDS's dataset.",
    "bigread": "Whole read of a 256 MiB float32 dataset (big-endian, page cache) into a fresh "
               "buffer: raw = SDreaddata with a stride of ones; raw_null_stride; 1 MiB slabs "
               "into a huge-page buffer; a fresh buffer with huge pages advised; memcpy.",
    "odl": "parse_odl vs strstr for the object (bytes scanned up to the object).",
    "odl_attr": "get_hdfeos_meta vs SDfindattr + SDattrinfo + SDreadattr + strstr.",
    "readers": "rdSDS / read_SDS of an int16 [side, side] dataset vs their raw sequence.",
    "physical": "Whole read of a 256 MiB int16 dataset with _FillValue, valid_range, scale_factor "
                "and add_offset: stored values, physical values as float64 and float32, and "
                "statistics of the physical values. Ratio: to the stored read.",
    "odl_tree": "hdfu_odl_parse of AIRS's coremetadata (40,900 bytes, in memory) vs reading the attribute: "
                "raw = SDfindattr + SDattrinfo + SDreadattr on the open file (HDF4 holds attribute values "
                "in memory: a copy); raw_with_open = the same from SDstart to SDend.",
}
TITLES.update(GEO_TITLES)
print("## Every case\n")
cases = []
for case, args in order:
    if case not in cases:
        cases.append(case)
for case in cases:
    print(case_table(case, TITLES).rstrip("\n"))
    if case == "bigread":
        print("| - | pyhdf select().get() | %s | %s | %.0f MB/s |" %
              (fmt_time(py["median_s"]), g(py["median_s"] / big["raw"]["seconds"]), py["MBps"]))
    print()
if geotiepoints_section():
    print(geotiepoints_section())

print("### hdfutil ls -a\n")
print("On %s, %d runs each, alternating, output discarded; ratio to hdp list.\n" %
      (a.cli_file, 30))
print("| Command | Median | Quartiles | Ratio |")
print("|---|---|---|---|")
for c in cli.values():
    print("| `%s` | %.2f ms | %.2f..%.2f ms | %.2fx |" %
          (c["command"].replace(os.path.dirname(c["command"].split()[0]) + "/", "")
           if c["command"].startswith("/") else c["command"], c["median_ms"], c["q1_ms"], c["q3_ms"],
           c["ratio"]))
print()
if ls_objects:
    print("### hdfutil ls on many objects\n")
    print("Files of 1,000 and 10,000 objects (half int16 [4] datasets, half one-field Vdata), "
          "written by bench/make_objects.py; 20 runs each, alternating, output discarded "
          "(bench/ls_objects.sh).\n")
    print("| Command | Median | Quartiles |")
    print("|---|---|---|")
    for c in ls_objects.values():
        print("| %s | %.2f ms | %.2f..%.2f ms |" % (c["label"], c["median_ms"], c["q1_ms"], c["q3_ms"]))
    print()
print("### hdfutil dump peak memory\n")
print("`hdfutil dump` of a float32 [4096, 4096] dataset (64 MiB), GNU time -v: maximum "
      "resident set %d KiB = %.2fx the dataset.\n" % (peak_kb, peak_kb * 1024 / a.dump_bytes))


def write_products(a):
    """The deflate comparison with pyhdf and the cost of publishing whole."""
    if not (a.deflate and a.pyhdf_deflate and a.publish):
        return
    ours, py, pub = (json.load(open(f)) for f in (a.deflate, a.pyhdf_deflate, a.publish))
    mib = ours["bytes"] / 2**20
    print("\n### Writing products\n")
    print("Deflate level 6 on a %.0f MiB int16 field, written whole and read whole (median of %d; pyhdf "
          "sets no chunks, so its dataset is compressed whole). Ratio = pyhdf's time / ours: above 1, ours "
          "is faster. Our writes go through `sd_file` create mode, so they include the publish step. The two "
          "sides' repetitions were taken in turn.\n"
          % (mib, len(py["write_s"])))
    print("| Writer | File | Write | Ratio | Read | Ratio |")
    print("|---|---|---|---|---|---|")
    for name in ("contiguous", "chunks_of_256_rows"):
        o = ours[name]
        print("| hdf_utils, %s | %.1f MiB | %s | %.2fx | %s | %.2fx |" % (
            name.replace("_", " "), o["file_bytes"] / 2**20, fmt_time(o["write_median_s"]),
            py["write_median_s"] / o["write_median_s"], fmt_time(o["read_median_s"]),
            py["read_median_s"] / o["read_median_s"]))
    print("| pyhdf | %.1f MiB | %s | 1.00x | %s | 1.00x |" % (
        py["file_bytes"] / 2**20, fmt_time(py["write_median_s"]), fmt_time(py["read_median_s"])))
    print("\nPublishing a %.0f MiB int16 product whole (check, fsync, rename, directory fsync) against "
          "writing it in place with SDstart/SDend (median of %d): in place %s, published %s, of which "
          "close() %s; the publish step costs %.1f %% of writing in place."
          % (pub["bytes"] / 2**20, len(pub["in_place_s"]), fmt_time(pub["in_place_median_s"]),
             fmt_time(pub["published_median_s"]), fmt_time(pub["commit_median_s"]),
             100 * pub["publish_cost_ratio"]))
    if "in_place_synced_median_s" in pub:
        print(" Written in place and then made durable (fsync of the file, as a careful writer in place must "
              "before it reports success): %s; publishing whole costs %+.1f %% of that."
              % (fmt_time(pub["in_place_synced_median_s"]), 100 * pub["publish_cost_over_synced_ratio"]))
    if "unsynced_median_s" in pub:
        print(" Published whole without syncs (`mode::create_unsynced`: the check and the rename): %s, %+.1f %% "
              "of writing in place." % (fmt_time(pub["unsynced_median_s"]), 100 * pub["unsynced_cost_ratio"]))


def pictures(png):
    """hdfutil png beside gdal_translate writing a scaled 8-bit PNG."""
    if not png:
        return
    print("\n### hdfutil png beside gdal_translate\n")
    print("MOD05's Water_Vapor_Near_Infrared (int16 [2030, 1354], %.1f MiB stored) to PNG: `hdfutil png FILE "
          "Water_Vapor_Near_Infrared -o OUT.png` (percentile stretch, viridis) against `gdal_translate -of PNG -ot "
          "Byte -scale SUBDATASET OUT.png` (min-max stretch, gray), median of %d runs taken alternately; peak "
          "memory from GNU time -v. The sample's field was never written (all fill); \"filled\" is the same "
          "dataset filled with MOD05's 5 km water vapour repeated onto the 1 km grid. Ratio = ours / gdal's: "
          "below 1, ours is faster.\n" % (png["cases"][0]["field_bytes"] / 2**20, png["runs"]))
    print("| Field | hdfutil png | gdal_translate | Ratio | Peak hdfutil | Peak gdal | PNG hdfutil | PNG gdal |")
    print("|---|---|---|---|---|---|---|---|")
    for c in png["cases"]:
        print("| %s | %s | %s | %.2fx | %.1f MiB (%.2fx the field) | %.1f MiB | %d KiB | %d KiB |" % (
            c["label"], fmt_time(c["hdfutil_s"]), fmt_time(c["gdal_s"]), c["ratio"], c["hdfutil_peak_kib"] / 1024,
            c["peak_over_field"], c["gdal_peak_kib"] / 1024, c["hdfutil_png_bytes"] // 1024,
            c["gdal_png_bytes"] // 1024))
    if "start_peak_kib" in png:
        start = png["start_peak_kib"]
        print("\nhdfutil itself (`hdfutil --version`, its libraries loaded) peaks at %.1f MiB: png's own share of "
              "the peaks above is %s." % (start / 1024, ", ".join(
                  "%.1f MiB (%.2fx the field) for %s" % ((c["hdfutil_peak_kib"] - start) / 1024,
                                                         (c["hdfutil_peak_kib"] - start) * 1024 / c["field_bytes"],
                                                         c["label"]) for c in png["cases"])))
    if "big" in png:
        b = png["big"]
        print("\nA float32 [%d, %d] field (%.0f MiB) reduced by block means to 2048 pixels: %s, peak memory "
              "%.1f MiB (%.3fx the field)." % (b["dims"][0], b["dims"][1], b["field_bytes"] / 2**20,
                                              fmt_time(b["seconds"]), b["peak_kib"] / 1024,
                                              b["peak_kib"] * 1024 / b["field_bytes"]))


write_products(a)
pictures(png)
if a.streams:
    print("\n" + streams_section(json.load(open(a.streams))))
if a.batch:
    print("\n" + batch_section(json.load(open(a.batch))))
if a.refs:
    print("\n" + refs_section(json.load(open(a.refs))))
if a.combine:
    print("\n" + combine_section(json.load(open(a.combine))))
