#!/bin/sh
# hdfutil refs --combine on 365 synthetic daily grids of 1 MiB: the time to
# combine them beside the time to make their 365 manifests in batch mode
# (goal: under 2x; the combination includes making them), -j 4 both, run
# alternately RUNS times; then the mean over the archive through xarray and
# Dask's distributed scheduler (4 worker processes, as Dask starts them and
# keeping the memory they free) beside a pyhdf loop
# over the files (goal: at least 3x faster), bench/combine_mean.py. JSON_OUT
# gets {"runs", "files", "time", "mean"}, which bench/report.py --combine
# (or --combine-only) turns into its goals and table.
#
#   bench/combine.sh [HDFUTIL] [RUNS] [JSON_OUT]
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
tool=${1:-$here/build/tools/hdfutil}
runs=${2:-5}
out=${3:-}
python=/usr/bin/python3 # Debian's, which has pyhdf, zarr, fsspec, xarray and dask
files=365
[ -x "$tool" ] || { echo "combine: $tool is not built" >&2; exit 2; }

work=$(mktemp -d "${TMPDIR:-/tmp}/hdf_utils_combine_XXXXXX")
trap 'rm -rf "$work"' EXIT INT TERM

echo "combine: $files daily grids of 1 MiB"
"$python" "$here/bench/combine_mean.py" --make "$work/days" "$files"
mkdir "$work/manifests"
echo "hdfutil refs --combine beside making the $files manifests, $runs runs each"
"$python" "$here/bench/timecmd.py" "$runs" \
    "manifests=$tool refs -r $work/days -o $work/manifests/ -j 4 --no-progress" \
    "combine=$tool refs --combine time -r $work/days -o $work/days.json -j 4 --no-progress" -- "$work/time.json"
echo "the mean over the archive: xarray + Dask (4 workers) beside a pyhdf loop, $runs runs each"
"$python" "$here/bench/combine_mean.py" --mean "$work/days.json" "$work/days" "$runs" "$work/mean.json"
"$python" - "$work/time.json" "$work/mean.json" "$out" "$runs" "$files" <<'PY'
import json, sys
t = {c["label"]: c for c in json.load(open(sys.argv[1]))}
m = json.load(open(sys.argv[2]))
print("combine / manifests            %.2fx (goal < 2x)" % (t["combine"]["median_ms"] / t["manifests"]["median_ms"]))
print("pyhdf loop / xarray + Dask     %.2fx (goal >= 3x)" %
      (m["time"]["pyhdf"]["median_ms"] / m["time"]["xarray_dask"]["median_ms"]))
if sys.argv[3]:
    json.dump({"runs": int(sys.argv[4]), "files": int(sys.argv[5]), "time": list(t.values()), "mean": m},
              open(sys.argv[3], "w"), indent=1)
PY
