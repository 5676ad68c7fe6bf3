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
import statistics
import sys

import rounds

UNIT = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}

p = argparse.ArgumentParser()
# --batch-only, --refs-only, --streams-only, --combine-only: the section of one
# bench/batch_vs_hdp.sh, bench/refs.sh, bench/deflate_streams.py or
# bench/combine.sh run by itself; --geo-only: the geolocation goals and cases
# of a benchmark run of the geo_ cases alone, beside geotiepoints.
whole = all(o not in sys.argv for o in ("--batch-only", "--refs-only", "--streams-only", "--combine-only", "--geo-only"))
# --bench: one JSON a round of the benchmark program (each case once a round,
# beside its raw sequence); a ratio is the median of the per-round ratios.
p.add_argument("--bench", nargs="+", required=whole)
p.add_argument("--pyhdf", required=whole)
# --cli: bench/cli_vs_hdp.sh's JSON on MOD04 (with the tiny file's cases),
# --cli-airs the same on AIRS.
p.add_argument("--cli", required=whole)
p.add_argument("--cli-airs")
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
p.add_argument("--convert")  # bench/convert.py's JSON
# The previous run's figures, read for the Goals table and then replaced
# with this run's.
p.add_argument("--last-ratios")
a = p.parse_args()


class Missing(Exception):
    """A figure a goal needs is not there; the text says why."""


def load(path, what):
    """The JSON a goal's script wrote, or Missing saying why it is not there."""
    if not path:
        raise Missing("%s was not run" % what)
    try:
        with open(path) as f:
            d = json.load(f)
    except (OSError, ValueError):
        raise Missing("%s failed: see run.sh's output" % what)
    if isinstance(d, dict) and "missing" in d:
        raise Missing(d["missing"])
    return d


def source(path, what):
    """A loader for one script's JSON, read at most once; Missing when absent."""
    cache = {}

    def get():
        if "d" not in cache:
            try:
                cache["d"] = load(path, what)
            except Missing as e:
                cache["d"] = e
        if isinstance(cache["d"], Missing):
            raise cache["d"]
        return cache["d"]
    return get


def ratio_text(r):
    return "%.2fx (%.2f-%.2f)" % (r["median"], r["least"], r["greatest"])


def timed_ratio(entries, over, under):
    """Per-round ratio of two commands timecmd.py ran in the same rounds."""
    t = {c["label"]: c for c in entries}
    return rounds.ratio(t[over]["times_ms"], t[under]["times_ms"])


def goal(name, get, met, text=ratio_text):
    """One row of the Goals table: get() gives the figure (a spread of
    per-round ratios, or a number), met(figure) whether it meets the goal
    (None: no bound). A figure that cannot be had makes the row "not
    measured", with why, and the run goes on."""
    try:
        v = get()
        GOALS.append((name, text(v), v["median"] if isinstance(v, dict) else v, met(v) if met else None))
    except Missing as e:
        GOALS.append((name, "not measured (%s)" % e, None, None))
    except (KeyError, IndexError, TypeError, ValueError, ZeroDivisionError) as e:
        GOALS.append((name, "not measured (no figure: %s %s)" % (type(e).__name__, e), None, None))


def at_most(name, get, bound, note=None):
    """A ratio goal met only when every round's ratio is within the bound."""
    goal(name, get, lambda r: r["greatest"] <= bound,
         (lambda r: ratio_text(r) + note(r)) if note else ratio_text)


def at_least(name, get, bound, note=None):
    goal(name, get, lambda r: r["least"] >= bound,
         (lambda r: ratio_text(r) + note(r)) if note else ratio_text)


GOALS = []  # (goal, measured, figure compared between runs, met)


def goal_table(previous):
    """The Goals table, each figure beside the previous run's (from
    last_ratios.json) and whether the two are within 10 % of each other."""
    out = ["| Goal | Measured | Previous run | Within ±10 % | Met |", "|---|---|---|---|---|"]
    for name, text, value, met in GOALS:
        before = previous.get(name)
        close = "-" if value is None or not before else "yes" if abs(value / before - 1) <= 0.10 else "no"
        out.append("| %s | %s | %s | %s | %s |" % (name, text, "-" if before is None else "%.3g" % before, close,
                                                   {True: "yes", False: "no", None: "-"}[met]))
    return "\n".join(out)


def previous_figures(path):
    try:
        with open(path) as f:
            return {k: v["figure"] for k, v in json.load(f)["goals"].items() if v.get("figure") is not None}
    except (OSError, ValueError, KeyError, TypeError, AttributeError):
        return {}


def keep_figures(path, command):
    """This run's figures, for the next run to compare with."""
    doc = {"date": datetime.datetime.now(datetime.timezone.utc).isoformat(timespec="seconds"),
           "command": command, "load_average": os.getloadavg(),
           "goals": {name: {"figure": value, "measured": text, "met": met} for name, text, value, met in GOALS}}
    with open(path + ".tmp", "w") as f:
        json.dump(doc, f, indent=1)
        f.write("\n")
    os.replace(path + ".tmp", path)


def print_goals():
    """The Goals table of a --*-only run (no previous run to compare with unless --last-ratios)."""
    print(goal_table(previous_figures(a.last_ratios) if a.last_ratios else {}) + "\n")


STREAM_LAYOUTS = ("chunks_of_256_rows", "chunks_of_512_by_512", "contiguous")


def streams_goals(st):
    """The streaming readers on deflated fields, each layout beside the
    library's whole read, pyhdf + numpy and gdal_translate."""
    for layout in STREAM_LAYOUTS:
        name = layout.replace("_", " ")
        of = lambda key, layout=layout: next(l for l in st()["layouts"] if l["layout"] == layout)[key]
        for cmd in ("stats", "dump"):
            at_most("hdfutil %s within 1.2x the library's whole read, deflated %s" % (cmd, name),
                    lambda k=cmd + "_over_whole_read", of=of: of(k), 1.2)
            at_most("hdfutil %s at most 0.25x pyhdf + numpy, deflated %s" % (cmd, name),
                    lambda k=cmd + "_over_pyhdf", of=of: of(k), 0.25)
        at_most("hdfutil png no slower than gdal_translate -scale -outsize, deflated %s" % name,
                lambda of=of: of("png_over_gdal"), 1.0)
        goal("hdfutil png peak memory, deflated %s" % name, lambda of=of: of("png_peak_kib") / 1024, None,
             lambda v, of=of: "%.1f MiB (gdal_translate %.1f MiB)" % (v, of("gdal_peak_kib") / 1024))


def batch_goals(b):
    """hdfutil on 1,000 files beside hdp: a shell loop, one process, xargs."""
    runs = lambda: b()["runs"].values()
    try:
        files = "{:,}".format(b()["files"])
    except (Missing, KeyError):
        files = "1,000"
    per_file = lambda label: lambda r: " (%.3f ms a file)" % (
        {c["label"]: c for c in runs()}[label]["median_ms"] / b()["files"])
    at_least("hdfutil ls -a on %s files in one command (default -j) at least 8x faster than a shell loop of "
             "hdp dumpsds -h" % files, lambda: timed_ratio(runs(), "hdp_loop", "hdfutil_ls_a"), 8, per_file("hdfutil_ls_a"))
    at_least("the same with -j 1 no slower per file than the loop",
             lambda: timed_ratio(runs(), "hdp_loop", "hdfutil_ls_a_j1"), 1, per_file("hdfutil_ls_a_j1"))
    at_most("hdfutil ls -a -j 1 on %s files within 1.3x one hdp dumpsds -h process given all of them" % files,
            lambda: timed_ratio(runs(), "hdfutil_ls_a_j1", "hdp_one"), 1.3)
    at_most("hdfutil ls -a -j 8 on %s files no slower than xargs -P8 -n25 hdp dumpsds -h" % files,
            lambda: timed_ratio(runs(), "hdfutil_ls_a_j8", "hdp_xargs8"), 1.0)
    peak = lambda: b()["peak_kb"]
    goal("hdfutil's own peak memory (not its workers') independent of the number of files",
         lambda: b()["peak_ratio"], lambda v: v <= 1.05,
         lambda v: "%d KiB on 100 files, %d KiB on %d files: %.3fx" % (
             peak()["100"], peak()[str(b()["files"])], b()["files"], v))


def refs_goals(r):
    """hdfutil refs: its time beside ls -a, the bytes of a slab."""
    ms = lambda label: {c["label"]: c for c in r()["time"]}[label]["median_ms"]
    at_most("hdfutil refs on MOD04 (71 datasets) under 2x hdfutil ls -a on it",
            lambda: timed_ratio(r()["time"], "hdfutil_refs", "hdfutil_ls_a"), 2,
            lambda _: " (%.1f ms against %.1f ms)" % (ms("hdfutil_refs"), ms("hdfutil_ls_a")))
    slabs = lambda: r()["bytes"]["slabs"]
    goal("a 1 MiB slab of a 256 MiB contiguous dataset read through the manifest fetches at most 2 chunks' bytes",
         lambda: max(s["chunks_read"] for s in slabs()),
         lambda v: v <= 2 and all(s["values_right"] for s in slabs()),
         lambda v: "at most %.2f chunks (%d bytes; chunks of %d)%s" % (
             v, max(s["bytes_read"] for s in slabs()), r()["bytes"]["chunk_bytes"],
             "" if all(s["values_right"] for s in slabs()) else ", VALUES WRONG"))


def combine_goals(c):
    """refs --combine beside making the manifests; Dask's mean beside pyhdf's loop."""
    ms = lambda label: {x["label"]: x for x in c()["time"]}[label]["median_ms"]
    at_most("hdfutil refs --combine of 365 daily grids of 1 MiB within 2x making their 365 manifests in batch mode",
            lambda: timed_ratio(c()["time"], "combine", "manifests"), 2,
            lambda _: " (%.0f ms against %.0f ms)" % (ms("combine"), ms("manifests")))
    m = lambda: c()["mean"]
    goal("the mean over them through xarray + Dask (4 workers) at least 3x faster than a pyhdf loop",
         lambda: m()["time"]["pyhdf"]["median_ms"] / m()["time"]["xarray_dask"]["median_ms"],
         lambda v: v >= 3 and m()["agree"],
         lambda v: "%.2fx of the medians (%.0f ms against %.0f ms)%s" % (
             v, m()["time"]["xarray_dask"]["median_ms"], m()["time"]["pyhdf"]["median_ms"],
             "" if m()["agree"] else ", MEANS DIFFER"))


def cli_goals(clis):
    """Start-up and ls beside hdp list: cli_vs_hdp.sh on MOD04 (with the tiny
    file's cases) and on AIRS."""
    tiny = lambda: clis["MOD04"]()
    at_most("hdfutil --version within 1.3x hdp list of a tiny file (Example6.hdf)",
            lambda: timed_ratio(tiny(), "hdfutil_version", "hdp_list_tiny"), 1.3)
    at_most("hdfutil ls of a tiny file (Example6.hdf) within 1.3x hdp list of it",
            lambda: timed_ratio(tiny(), "hdfutil_ls_tiny", "hdp_list_tiny"), 1.3)
    for name, get in clis.items():
        at_most("hdfutil ls -a on %s within 1.3x hdp list" % name,
                lambda get=get: timed_ratio(get(), "hdfutil_ls_a", "hdp_list"), 1.3)


def png_goals(png):
    """hdfutil png beside gdal_translate -scale (-outsize where reduced), and its peak memory."""
    labels = ("MOD05 (all fill)", "MOD05 filled", "float32 [4096, 4096], reduced to 2048 x 2048")
    for label in labels:
        case = lambda label=label: next(c for c in png()["cases"] if c["label"] == label)
        at_most("hdfutil png no slower than gdal_translate -scale, %s" % label,
                lambda case=case: case()["ratio_rounds"], 1.0)
        goal("hdfutil png peak memory below 1.5x the field's stored size, %s" % label,
             lambda case=case: case()["peak_over_field"], lambda v: v < 1.5,
             lambda v, case=case: "%.1f MiB, %.2fx (gdal_translate %.1f MiB)" % (
                 case()["hdfutil_peak_kib"] / 1024, v, case()["gdal_peak_kib"] / 1024))
    goal("hdfutil png peak memory, float32 [16384, 4096] (256 MiB) reduced to 2048 pixels",
         lambda: png()["big"]["peak_kib"] / 1024, None,
         lambda v: "%.1f MiB (%.3fx the field)" % (v, v * 2**20 / png()["big"]["field_bytes"]))


CONVERT_INPUTS = ("MOD04", "AIRS L1B", "synthetic 256 MiB int16, deflated")


def convert_goals(cv, names):
    """hdfutil convert beside gdalmdimtranslate: time, output size, peak memory."""
    for name in names:
        x = lambda name=name: next(i for i in cv()["inputs"] if i["name"] == name)
        at_most("hdfutil convert no slower than gdalmdimtranslate, %s" % name,
                lambda x=x: x()["convert_over_gdal"], 1.0)
        at_most("hdfutil convert --no-compress at least 2x faster than gdalmdimtranslate (at most 0.5x), %s" % name,
                lambda x=x: x()["no_compress_over_gdal"], 0.5)
        goal("hdfutil convert output / input size, %s" % name,
             lambda x=x: x()["output_bytes"]["convert"] / x()["input_bytes"], None,
             lambda v, x=x: "%.2fx (gdalmdimtranslate %.2fx)" % (v, x()["output_bytes"]["gdal"] / x()["input_bytes"]))
        goal("hdfutil convert peak memory, %s" % name, lambda x=x: x()["peak_kib"]["convert"] / 1024, None,
             lambda v, x=x: "%.0f MiB (gdalmdimtranslate %.0f MiB)" % (v, x()["peak_kib"]["gdal"] / 1024))


def streams_section(st):
    """The streaming readers beside their peers on a 256 MiB deflated field."""
    ms = lambda sec: "%.0f ms" % (sec * 1e3)
    out = ["### Streaming readers on a deflated field\n",
           "An int16 [%d, %d] field (%d MiB), deflate level 6, in three layouts, each command run once a round, "
           "in turn, for %d rounds (bench/deflate_streams.py): `hdfutil stats FILE field` and `hdfutil dump FILE "
           "field` (output discarded) against the library's whole read of it (`hdf_utils_bench_create read`, "
           "timed in-process), pyhdf + numpy computing the same count, extremes, mean and deviation and pyhdf "
           "writing every value as text (both timed in-process), and `hdfutil png FILE field` (reduced to 1024 x "
           "2048) against `gdal_translate -of PNG -ot Byte -scale -outsize 2048 1024`. Ratios are medians of "
           "the per-round ratios (least-greatest); load average %.1f before, %.1f after.\n" % (
               st["rows"], st["cols"], st["bytes"] // 2**20, st["rounds"], st["load_before"][0],
               st["load_after"][0]),
           "| Layout (stored) | whole read | stats | pyhdf stats | dump | pyhdf dump | png | gdal png "
           "| stats / whole | stats / pyhdf | dump / whole | dump / pyhdf | png / gdal | png peak, gdal peak "
           "| png reads |",
           "|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|"]
    for l in st["layouts"]:
        t = {k: v["median"] for k, v in l["seconds"].items()}
        out.append("| %s (%.1f MiB) | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s "
                   "| %.1f MiB, %.1f MiB | %.1f MiB |" % (
                       l["layout"].replace("_", " "), l["file_bytes"] / 2**20, ms(t["whole_read"]), ms(t["stats"]),
                       ms(t["pyhdf_stats"]), ms(t["dump"]), ms(t["pyhdf_dump"]), ms(t["png"]), ms(t["gdal_png"]),
                       ratio_text(l["stats_over_whole_read"]), ratio_text(l["stats_over_pyhdf"]),
                       ratio_text(l["dump_over_whole_read"]), ratio_text(l["dump_over_pyhdf"]),
                       ratio_text(l["png_over_gdal"]), l["png_peak_kib"] / 1024, l["gdal_peak_kib"] / 1024,
                       l["png_bytes_read"] / 2**20))
    if all("stats_over_base" in l for l in st["layouts"]):
        out.append("\nAgainst the build before the read plan, in the same rounds (new / old): " + "; ".join(
            "%s: stats %s, png %s (png read %.1f MiB, was %.1f MiB; peak %.1f MiB, was %.1f MiB)" % (
                l["layout"].replace("_", " "), ratio_text(l["stats_over_base"]), ratio_text(l["png_over_base"]),
                l["png_bytes_read"] / 2**20, l["base_png_bytes_read"] / 2**20, l["png_peak_kib"] / 1024,
                l["base_png_peak_kib"] / 1024) for l in st["layouts"]) + ".")
    return "\n".join(out)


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
    streams_goals(source(a.streams, "bench/deflate_streams.py"))
    print_goals()
    print(streams_section(json.load(open(a.streams))))
    sys.exit(0)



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
    combine_goals(source(a.combine, "bench/combine.sh"))
    print_goals()
    print(combine_section(json.load(open(a.combine))))
    sys.exit(0)

if a.refs_only:
    refs_goals(source(a.refs, "bench/refs.sh"))
    print_goals()
    print(refs_section(json.load(open(a.refs))))
    sys.exit(0)

if a.batch_only:
    batch_goals(source(a.batch, "bench/batch_vs_hdp.sh"))
    print_goals()
    print(batch_section(json.load(open(a.batch))))
    sys.exit(0)

def bench_rounds(paths):
    """The benchmark program's cases, one JSON a round: (case, args) ->
    {impl: entry}, each entry's "seconds" the median over the rounds and
    "rounds" its seconds by round, so that two impls' ratio can be taken
    round by round (the two ran next to each other in every round). A
    round whose file is missing or broken (the program failed) is left out."""
    runs, order, contexts = {}, [], []
    for n, path in enumerate(paths):
        try:
            with open(path) as f:
                doc = json.load(f)
        except (OSError, ValueError):
            continue
        if "benchmarks" not in doc:
            continue
        contexts.append(doc["context"])
        found = {}
        aggregated = any(b.get("run_type") == "aggregate" for b in doc["benchmarks"])
        for b in doc["benchmarks"]:
            if aggregated and b.get("aggregate_name") != "median":
                continue
            parts = [x for x in b["run_name"].split("/")
                     if not re.match(r"(iterations|repeats|real_time|min_time):", x)]
            found.setdefault((parts[0], "/".join(parts[2:]), parts[1]), []).append(b)
        for (case, args, impl), bs in found.items():
            key = (case, args)
            if key not in runs:
                runs[key] = {}
                order.append(key)
            e = runs[key].setdefault(impl, dict(bs[0], rounds={}, per_round={}))
            e["rounds"][n] = statistics.median(b["real_time"] * UNIT[b["time_unit"]] for b in bs)
            if "bytes_per_second" in bs[0]:
                e["per_round"][n] = statistics.median(b["bytes_per_second"] for b in bs)
    for impls in runs.values():
        for e in impls.values():
            e["seconds"] = statistics.median(e["rounds"].values())
            if e["per_round"]:
                e["bytes_per_second"] = statistics.median(e["per_round"].values())
    return runs, order, contexts


runs, order, contexts = bench_rounds(a.bench or [])
bench_rounds_count = len(contexts)


def ratio_spread(key, impl, base="raw"):
    """impl's time over base's, round by round; Missing when either is absent."""
    r = runs.get(key, {})
    if impl not in r or base not in r:
        raise Missing("no %s/%s beside %s in the benchmark run" % (key[0], impl, base))
    both = sorted(set(r[impl]["rounds"]) & set(r[base]["rounds"]))
    return rounds.ratio([r[impl]["rounds"][n] for n in both], [r[base]["rounds"][n] for n in both])


def ratio(key, impl, base="raw"):
    try:
        return ratio_spread(key, impl, base)["median"]
    except Missing:
        return None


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
    """MOD05's 1 km positions: time beside reading the field and geotiepoints, and
    distances to geotiepoints' positions."""
    for case, what in (("geo_mod05", "MOD05's field as stored (never written: HDF4 fills it)"),
                       ("geo_mod05_filled", "the same layout with the field written, deflate-compressed")):
        key = (case, "file:%d" % (case == "geo_mod05_filled"))
        for impl, how in (("hdfu_eos_geolocate", "across scans"), ("hdfu_eos_geolocate_scans", "scan by scan")):
            at_most("Geolocation (%s) of the whole 2030 x 1354 field within 2x reading the field: %s" % (how, what),
                    lambda key=key, impl=impl: ratio_spread(key, impl), 2,
                    lambda _, key=key, impl=impl: " (%s of reading the tie points alone)" %
                    g(ratio(key, impl, "raw_tie_points")))
    gt = source(a.geotiepoints, "bench/geotiepoints_mod05.py")
    ours = lambda: ratio_spread(("geo_mod05", "file:0"), "hdfu_eos_geolocate_scans", "raw") and \
        runs[("geo_mod05", "file:0")]["hdfu_eos_geolocate_scans"]["seconds"]
    goal("Scan-by-scan positions of MOD05's 1 km field (from the file: tie points, zenith) no slower "
         "than geotiepoints' modis_5km_to_1km of them (tie points in memory)",
         lambda: ours() / gt()["median_s"], lambda v: v <= 1,
         lambda v: "%s of the medians (%s against %s)" % (g(v), fmt_time(ours()), fmt_time(gt()["median_s"])))
    d = lambda: {os.path.basename(k): v for k, v in
                 load(a.geotiepoints_distances, "tests/geotiepoints_distances.py").items()}["scans"]
    goal("1 km positions scan by scan within 5 m of geotiepoints' at the median, 50 m at the 99th percentile",
         lambda: d()["median"], lambda v: v <= 5 and d()["p99"] <= 50, lambda v: "%.2f m, %.2f m" % (v, d()["p99"]))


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
    geo_goals()
    print_goals()
    for case in ("geo_mod05", "geo_mod05_filled"):
        print(case_table(case, GEO_TITLES))
    print(geotiepoints_section())
    sys.exit(0)

ctx = contexts[0] if contexts else {}
cpu = "?"
try:
    for line in open("/proc/cpuinfo"):
        if line.startswith("model name"):
            cpu = line.split(":", 1)[1].strip()
            break
except OSError:
    pass
pyhdf = source(a.pyhdf, "bench/pyhdf_read.py")
clis = {"MOD04": source(a.cli, "bench/cli_vs_hdp.sh on MOD04"),
        "AIRS": source(a.cli_airs, "bench/cli_vs_hdp.sh on AIRS")}
png = source(a.png, "bench/png_bench.py")
peak_kb = None
try:
    for line in open(a.dump_time):
        if "Maximum resident set size" in line:
            peak_kb = int(line.rsplit(":", 1)[1])
except OSError:
    pass

print("# Benchmark results\n")
print("Refreshed by `bench/run.sh`; every figure below comes from one run of it. Instruction counts, "
      "profiles and the floors under the goals are in bench/PROFILES.md.\n")
print("- Date: %s" % ctx.get("date", datetime.datetime.now(datetime.timezone.utc).isoformat(timespec="seconds")))
print("- Machine: %s, %d CPUs at %.0f MHz, %s; load average at start %s" %
      (cpu, ctx.get("num_cpus", os.cpu_count()), ctx.get("mhz_per_cpu", 0), platform.platform(),
       ", ".join("%.2f" % x for x in ctx.get("load_avg", []))))
print("- Command: `%s`" % a.command)
print("- Figures: the benchmark program ran %d rounds, every case once a round (an impl and the raw HDF4 "
      "sequence, or strstr, of the same case one after the other); a time is the median over the rounds, a "
      "ratio the median of the per-round ratios with their least and greatest; above 1 is slower. Commands "
      "beside their peers ran in turn (A, B, A, B ...), their ratios taken the same way. A goal is met only "
      "when every round's ratio is on its good side. \"Previous run\": the figure (a median ratio) of the run "
      "before, from bench/last_ratios.json." % bench_rounds_count)
print()

# ---- goals
wrappers = [(key, impl) for key in order if key[0] in ("create", "slab_write", "slab_read", "readers")
            for impl in ("lib", "rdSDS", "read_SDS") if impl in runs[key]]


def worst_wrapper():
    if not wrappers:
        raise Missing("no wrapper cases in the benchmark run")
    return max((ratio_spread(k, i) for k, i in wrappers), key=lambda r: r["median"])


worst_name = lambda r: " worst: %s" % next("%s/%s/%s" % (k[0], i, k[1]) for k, i in wrappers
                                           if ratio_spread(k, i) == r)
at_most("Every C wrapper within 1.05x its raw sequence", worst_wrapper, 1.05, worst_name)
big = runs.get(("bigread", ""), {})


def best_raw():
    raws = [big[k]["bytes_per_second"] for k in ("raw", "raw_slabs_1MiB", "raw_huge_pages") if k in big]
    if not raws:
        raise Missing("no bigread cases in the benchmark run")
    return max(raws)


for impl in ("readall_sds", "read_SDS", "cpp_dataset_read", "cpp_file_read_named"):
    mbs = lambda impl=impl: big[impl]["bytes_per_second"]
    goal("%s at least pyhdf and 0.8x the best raw read" % impl, lambda mbs=mbs: mbs() / (pyhdf()["MBps"] * 1e6),
         lambda v, mbs=mbs: v >= 1 and mbs() / best_raw() >= 0.8,
         lambda v, mbs=mbs: "%.0f MB/s: %.2fx pyhdf (medians), %.2fx best raw" % (mbs() / 1e6, v, mbs() / best_raw()))
odl = [key for key in order if key[0] == "odl" and "parse_odl" in runs[key]]
at_most("parse_odl within 2x strstr",
        lambda: max((ratio_spread(k, "parse_odl") for k in odl), key=lambda r: r["median"]), 2)
at_most("C++ appender within 1.1x the per-row cost of a fixed-size dataset",
        lambda: ratio_spread(("append", ""), "cpp_appender"), 1.1)
tree = ("odl_tree", "AIRS_coremetadata")
at_most("ODL tree of AIRS's 40,900-byte coremetadata faster than reading the attribute from the file "
        "(SDstart..SDend)", lambda: ratio_spread(tree, "hdfu_odl_parse", "raw_with_open"), 1,
        lambda _: "; %s of copying it from the open file" % g(ratio(tree, "hdfu_odl_parse")))
geo_goals()
cli_goals(clis)
for impl, bound in (("physical_read_float64", 1.15), ("physical_read_float32", 1.15), ("stats", 1.3)):
    at_most("%s within %.2fx the stored read (256 MiB int16)" % (impl, bound),
            lambda impl=impl: ratio_spread(("physical", ""), impl, "stored_read_int16"), bound)
pyhdf_physical = source(a.pyhdf_physical, "bench/pyhdf_physical.py")
goal("physical_read_float64 faster than pyhdf + numpy reading, masking, scaling",
     lambda: runs[("physical", "")]["physical_read_float64"]["seconds"] / pyhdf_physical()["median_s"],
     lambda v: v < 1, lambda v: "%s of the medians (pyhdf %s)" % (g(v), fmt_time(pyhdf_physical()["median_s"])))
ls_objects = source(a.ls_objects, "bench/ls_objects.sh")
at_most("hdfutil ls on 10,000 objects at most 11x on 1,000",
        lambda: timed_ratio(ls_objects(), "hdfutil_ls_10k", "hdfutil_ls_1k"), 11)
for n in ("1k", "10k"):
    at_most("hdfutil ls at most 2x hdp list (%s objects)" % n,
            lambda n=n: timed_ratio(ls_objects(), "hdfutil_ls_" + n, "hdp_list_" + n), 2)


def dump_peak():
    if peak_kb is None:
        raise Missing("GNU time gave no peak for hdfutil dump")
    return peak_kb * 1024 / a.dump_bytes


goal("hdfutil dump peak memory below 1.25x a 64 MiB dataset", dump_peak, lambda v: v < 1.25,
     lambda v: "%.1f MiB peak, %.2fx" % (peak_kb / 1024, v))
png_goals(png)
streams_goals(source(a.streams, "bench/deflate_streams.py"))
batch_goals(source(a.batch, "bench/batch_vs_hdp.sh"))
refs_goals(source(a.refs, "bench/refs.sh"))
combine_goals(source(a.combine, "bench/combine.sh"))
convert = source(a.convert, "bench/convert.py")
try:  # the 1 GiB input, when asked for
    larger = tuple(i["name"] for i in convert()["inputs"] if i["name"] not in CONVERT_INPUTS)
except Missing:
    larger = ()
convert_goals(convert, CONVERT_INPUTS + larger)
print("## Goals\n")
print(goal_table(previous_figures(a.last_ratios) if a.last_ratios else {}))
print()
if a.last_ratios:
    keep_figures(a.last_ratios, a.command)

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
def guarded(title, show):
    """One section of figures; a script that failed leaves a line saying so
    and the rest of the report goes on."""
    try:
        show()
    except Missing as e:
        print("\n### %s\n\nNot measured (%s).\n" % (title, e))
    except (OSError, KeyError, IndexError, TypeError, ValueError, ZeroDivisionError) as e:
        print("\n### %s\n\nNot measured (no figure: %s %s).\n" % (title, type(e).__name__, e))


def bigread_pyhdf():
    print("| - | pyhdf select().get() | %s | %s | %.0f MB/s |" %
          (fmt_time(pyhdf()["median_s"]), g(pyhdf()["median_s"] / big["raw"]["seconds"]), pyhdf()["MBps"]))


for case in cases:
    print(case_table(case, TITLES).rstrip("\n"))
    if case == "bigread":
        guarded("pyhdf", bigread_pyhdf)
    print()
guarded("geotiepoints", lambda: print(geotiepoints_section()))


def cli_section():
    for name, get in clis.items():
        entries = get()
        print("### hdfutil ls -a and start-up, %s\n" % name)
        print("bench/cli_vs_hdp.sh: %d runs each, in turn, output discarded; ratio of the medians to hdp list "
              "of the same file (the Goals table has the per-round ratios).\n" % len(entries[0]["times_ms"]))
        print("| Command | Median | Quartiles | Ratio |")
        print("|---|---|---|---|")
        for c in entries:
            shown = " ".join(os.path.basename(w) if w.startswith("/") else w for w in c["command"].split())
            print("| `%s` | %.2f ms | %.2f..%.2f ms | %.2fx |" % (shown, c["median_ms"], c["q1_ms"], c["q3_ms"],
                                                                c["ratio"]))
        print()


def ls_objects_section():
    entries = ls_objects()
    print("### hdfutil ls on many objects\n")
    print("Files of 1,000 and 10,000 objects (half int16 [4] datasets, half one-field Vdata), "
          "written by bench/make_objects.py; %d runs each, alternating, output discarded "
          "(bench/ls_objects.sh).\n" % len(entries[0]["times_ms"]))
    print("| Command | Median | Quartiles |")
    print("|---|---|---|")
    for c in entries:
        print("| %s | %.2f ms | %.2f..%.2f ms |" % (c["label"], c["median_ms"], c["q1_ms"], c["q3_ms"]))
    print()


def dump_peak_section():
    print("### hdfutil dump peak memory\n")
    print("`hdfutil dump` of a float32 [4096, 4096] dataset (64 MiB), GNU time -v: maximum "
          "resident set %d KiB = %.2fx the dataset.\n" % (peak_kb, dump_peak()))


guarded("hdfutil ls -a and start-up", cli_section)
guarded("hdfutil ls on many objects", ls_objects_section)
guarded("hdfutil dump peak memory", dump_peak_section)


def write_products(a):
    """The deflate comparison with pyhdf and the cost of publishing whole."""
    ours, py, pub = (load(f, w) for f, w in ((a.deflate, "bench/deflate_alternating.py"),
                                             (a.pyhdf_deflate, "bench/deflate_alternating.py"),
                                             (a.publish, "hdf_utils_bench_create publish")))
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
          "below 1, ours is faster; the median of the per-round ratios (least-greatest). The float32 [4096, 4096] "
          "field is run.sh's 64 MiB dataset, which hdfutil reduces to 2048 x 2048 by block means; gdal_translate is "
          "given -outsize 2048 2048.\n" % (png["cases"][0]["field_bytes"] / 2**20, png["runs"]))
    print("| Field | hdfutil png | gdal_translate | Ratio | Peak hdfutil | Peak gdal | PNG hdfutil | PNG gdal |")
    print("|---|---|---|---|---|---|---|---|")
    for c in png["cases"]:
        print("| %s | %s | %s | %s | %.1f MiB (%.2fx the field) | %.1f MiB | %d KiB | %d KiB |" % (
            c["label"], fmt_time(c["hdfutil_s"]), fmt_time(c["gdal_s"]),
            ratio_text(c["ratio_rounds"]) if "ratio_rounds" in c else "%.2fx" % c["ratio"], c["hdfutil_peak_kib"] / 1024,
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


guarded("Writing products", lambda: write_products(a))
guarded("hdfutil png beside gdal_translate", lambda: pictures(png()))
guarded("Streaming readers on a deflated field",
        lambda: print("\n" + streams_section(load(a.streams, "bench/deflate_streams.py"))))
guarded("hdfutil on 1,000 files", lambda: print("\n" + batch_section(load(a.batch, "bench/batch_vs_hdp.sh"))))
guarded("hdfutil refs", lambda: print("\n" + refs_section(load(a.refs, "bench/refs.sh"))))
guarded("hdfutil refs --combine", lambda: print("\n" + combine_section(load(a.combine, "bench/combine.sh"))))
