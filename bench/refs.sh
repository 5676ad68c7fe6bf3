#!/bin/sh
# hdfutil refs: the time to write the manifest of MOD04 (71 datasets)
# beside `hdfutil ls -a` on the same file, run alternately RUNS times each
# (goal: under 2x), and the bytes a reader fetches through a manifest for
# one 1 MiB slab of a 256 MiB contiguous dataset (goal: at most two chunks'
# bytes). Prints both; JSON_OUT gets {"runs", "time", "bytes"}, which
# bench/report.py --refs (or --refs-only) turns into its goals and table.
#
#   bench/refs.sh [HDFUTIL] [RUNS] [JSON_OUT]
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
tool=${1:-$here/build/tools/hdfutil}
runs=${2:-30}
out=${3:-}
python=/usr/bin/python3 # Debian's, which has pyhdf, zarr, fsspec and xarray
samples=${HDF_UTILS_SAMPLES:-$here/../shared/data/hdf4}
mod04=$samples/MOD04_L2.A2015021.0020.051.NRT.hdf
[ -x "$tool" ] || { echo "refs: $tool is not built" >&2; exit 2; }
[ -f "$mod04" ] || { echo "refs: $mod04 not found" >&2; exit 2; }

work=$(mktemp -d "${TMPDIR:-/tmp}/hdf_utils_refs_XXXXXX")
trap 'rm -rf "$work"' EXIT INT TERM

echo "hdfutil refs beside hdfutil ls -a on $(basename "$mod04"), $runs runs each"
"$python" "$here/bench/timecmd.py" "$runs" \
    "hdfutil_ls_a=$tool ls -a $mod04" \
    "hdfutil_refs=$tool refs $mod04 -o $work/mod04.json" -- "$work/time.json"

echo "bytes read through the manifest for a 1 MiB slab of a 256 MiB float32 dataset"
"$python" "$here/bench/refs_bytes.py" --make "$work/big.hdf"
"$tool" refs "$work/big.hdf" -o "$work/big.json"
"$python" "$here/bench/refs_bytes.py" --read "$work/big.json" >"$work/bytes.json"
"$python" - "$work/time.json" "$work/bytes.json" "$out" "$runs" <<'PY'
import json, sys
t = {c["label"]: c for c in json.load(open(sys.argv[1]))}
b = json.load(open(sys.argv[2]))
print("hdfutil refs / hdfutil ls -a   %.2fx (goal < 2x)" %
      (t["hdfutil_refs"]["median_ms"] / t["hdfutil_ls_a"]["median_ms"]))
for s in b["slabs"]:
    print("slab %-24s %9d bytes read in %d ranges = %.2f chunks of %d bytes (goal <= 2), values %s" %
          (s["slab"], s["bytes_read"], s["ranges"], s["chunks_read"], b["chunk_bytes"],
           "right" if s["values_right"] else "WRONG"))
if sys.argv[3]:
    json.dump({"runs": int(sys.argv[4]), "time": list(t.values()), "bytes": b}, open(sys.argv[3], "w"), indent=1)
PY
