#!/usr/bin/python3
"""The streaming readers on a 256 MiB deflate-6 int16 field, each beside its
peers in the same rounds: hdfutil stats against the library's own whole
read of the field and against pyhdf + numpy computing the same statistics,
hdfutil dump (output discarded) against the same whole read and against
pyhdf + numpy writing every value as text, and hdfutil png against gdal_translate -of PNG -scale -outsize at the same
size. Each round runs every command once, in turn (A, B, C, A, B, C ...), so
that a change in the machine's load falls on all alike; a ratio is the
median of the per-round ratios, with their least and greatest. The load
average is noted before and after.

    deflate_streams.py CREATOR HDFUTIL WORK ROUNDS [BASE_HDFUTIL] > streams.json

CREATOR is hdf_utils_bench_create (it writes the fields and times a whole
read in-process); BASE_HDFUTIL, when given, is another build of hdfutil
measured in the same rounds (before and after a change). hdfutil and gdal
are timed as whole processes, the whole read and pyhdf within theirs. The
bytes each png reads are counted once with strace. Needs Debian's python3
with pyhdf and numpy, gdal-bin, GNU time and strace."""
import json
import os
import re
import shutil
import subprocess
import sys
import time

from rounds import spread

ROWS, COLS, OUT_ROWS, OUT_COLS = 8192, 16384, 1024, 2048
LAYOUTS = ("chunks_of_256_rows", "chunks_of_512_by_512", "contiguous")
PYHDF_STATS = """
import sys, time
import numpy as np
from pyhdf.SD import SD
t0 = time.perf_counter()
v = SD(sys.argv[1]).select("field").get()
r = (v.size, v.min(), v.max(), v.mean(dtype=np.float64), v.std(dtype=np.float64))
print(time.perf_counter() - t0)
"""
# Every value as decimal text, a row a line, as dump writes them, to where its
# output goes.
PYHDF_DUMP = """
import os, sys, time
from pyhdf.SD import SD
t0 = time.perf_counter()
v = SD(sys.argv[1]).select("field").get()
with open(os.devnull, "w") as out:
    for row in v:
        out.write(" ".join(map(str, row.tolist())) + "\\n")
print(time.perf_counter() - t0)
"""
ENV = dict(os.environ, GDAL_PAM_ENABLED="NO")


def wall(argv):
    t0 = time.perf_counter()
    subprocess.run(argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True, env=ENV)
    return time.perf_counter() - t0


def reported(argv):
    return float(subprocess.run(argv, capture_output=True, text=True, check=True, env=ENV).stdout.split()[-1])


def peak_kib(argv):
    t = subprocess.run(["/usr/bin/time", "-v"] + argv, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                       text=True, check=True, env=ENV)
    return int(re.search(r"Maximum resident set size \(kbytes\): (\d+)", t.stderr).group(1))


def bytes_read(argv, work):
    """Bytes the process and its threads read from files (read and pread)."""
    log = os.path.join(work, "strace.txt")
    subprocess.run(["strace", "-f", "-qq", "-e", "trace=read,pread64", "-o", log] + argv,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True, env=ENV)
    total = 0
    with open(log) as f:
        for line in f:
            m = re.search(r"= (\d+)$", line.strip())
            if m:
                total += int(m.group(1))
    os.remove(log)
    return total


def main():
    creator, tool, work, rounds = sys.argv[1:5]
    base = sys.argv[5] if len(sys.argv) > 5 else None
    rounds = int(rounds)
    for need in ("gdal_translate", "strace"):
        if shutil.which(need) is None:
            sys.exit("deflate_streams.py: %s not found" % need)
    subprocess.run([creator, "make", work, str(ROWS), str(COLS)], check=True)
    out = {"rows": ROWS, "cols": COLS, "bytes": ROWS * COLS * 2, "rounds": rounds,
           "load_before": os.getloadavg(), "layouts": []}
    png_out = os.path.join(work, "streams.png")
    for layout in LAYOUTS:
        path = os.path.join(work, "stream_%s.hdf" % layout)
        cases = {
            "whole_read": lambda: reported([creator, "read", path]),
            "stats": lambda: wall([tool, "stats", path, "field"]),
            "pyhdf_stats": lambda: reported([sys.executable, "-c", PYHDF_STATS, path]),
            "dump": lambda: wall([tool, "dump", path, "field"]),
            "pyhdf_dump": lambda: reported([sys.executable, "-c", PYHDF_DUMP, path]),
            "png": lambda: wall([tool, "png", path, "field", "-o", png_out]),
            "gdal_png": lambda: wall(["gdal_translate", "-q", "-of", "PNG", "-ot", "Byte", "-scale", "-outsize",
                                      str(OUT_COLS), str(OUT_ROWS), 'HDF4_SDS:UNKNOWN:"%s":0' % path, png_out]),
        }
        if base:
            cases["base_stats"] = lambda: wall([base, "stats", path, "field"])
            cases["base_png"] = lambda: wall([base, "png", path, "field", "-o", png_out])
        for run in cases.values():  # one untimed run each: the file in the page cache
            run()
        times = {k: [] for k in cases}
        for _ in range(rounds):
            for k, run in cases.items():
                times[k].append(run())
        ratio = lambda a, b: spread([x / y for x, y in zip(times[a], times[b])])
        entry = {"layout": layout, "file_bytes": os.path.getsize(path),
                 "seconds": {k: spread(v) for k, v in times.items()},
                 "stats_over_whole_read": ratio("stats", "whole_read"),
                 "stats_over_pyhdf": ratio("stats", "pyhdf_stats"),
                 "dump_over_whole_read": ratio("dump", "whole_read"),
                 "dump_over_pyhdf": ratio("dump", "pyhdf_dump"),
                 "png_over_gdal": ratio("png", "gdal_png"),
                 "png_peak_kib": peak_kib([tool, "png", path, "field", "-o", png_out]),
                 "gdal_peak_kib": peak_kib(["gdal_translate", "-q", "-of", "PNG", "-ot", "Byte", "-scale",
                                            "-outsize", str(OUT_COLS), str(OUT_ROWS),
                                            'HDF4_SDS:UNKNOWN:"%s":0' % path, png_out]),
                 "png_bytes_read": bytes_read([tool, "png", path, "field", "-o", png_out], work)}
        if base:
            entry["stats_over_base"] = ratio("stats", "base_stats")
            entry["png_over_base"] = ratio("png", "base_png")
            entry["base_png_peak_kib"] = peak_kib([base, "png", path, "field", "-o", png_out])
            entry["base_png_bytes_read"] = bytes_read([base, "png", path, "field", "-o", png_out], work)
        out["layouts"].append(entry)
        os.remove(path)
    out["load_after"] = os.getloadavg()
    if os.path.exists(png_out):
        os.remove(png_out)
    json.dump(out, sys.stdout, indent=1)
    print()


main()
