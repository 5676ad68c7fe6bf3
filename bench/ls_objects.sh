#!/bin/sh
# Wall time of `hdfutil ls FILE` on files of 1,000 and 10,000 objects (half
# SD datasets, half Vdata), beside `hdp list` on the same files, run
# alternately RUNS times each (output discarded). Prints medians and the
# ratios: 10k over 1k (goal: at most 11x) and hdfutil over hdp list on each
# file (goal: at most 2x).
#
#   bench/ls_objects.sh [HDFUTIL] [RUNS] [JSON_OUT]
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
tool=${1:-$here/build/tools/hdfutil}
runs=${2:-20}
out=${3:-}
python=/usr/bin/python3 # Debian's, which has pyhdf
command -v hdp >/dev/null || { echo "ls_objects: hdp not found (hdf4-tools)" >&2; exit 2; }
[ -x "$tool" ] || { echo "ls_objects: $tool is not built" >&2; exit 2; }

work=$(mktemp -d "${TMPDIR:-/tmp}/hdf_utils_ls_XXXXXX")
trap 'rm -rf "$work"' EXIT INT TERM
"$python" "$here/bench/make_objects.py" 1000 "$work/objects_1k.hdf"
"$python" "$here/bench/make_objects.py" 10000 "$work/objects_10k.hdf"

echo "ls on 1,000 and 10,000 objects (datasets and Vdata), $runs runs each"
"$python" "$here/bench/timecmd.py" "$runs" \
    "hdp_list_1k=hdp list $work/objects_1k.hdf" \
    "hdfutil_ls_1k=$tool ls $work/objects_1k.hdf" \
    "hdp_list_10k=hdp list $work/objects_10k.hdf" \
    "hdfutil_ls_10k=$tool ls $work/objects_10k.hdf" -- "$work/ls.json"
"$python" - "$work/ls.json" <<'PY'
import json, sys
m = {c["label"]: c["median_ms"] for c in json.load(open(sys.argv[1]))}
print("hdfutil ls 10k / 1k          %.2fx (goal <= 11x)" % (m["hdfutil_ls_10k"] / m["hdfutil_ls_1k"]))
print("hdfutil ls / hdp list, 1k    %.2fx (goal <= 2x)" % (m["hdfutil_ls_1k"] / m["hdp_list_1k"]))
print("hdfutil ls / hdp list, 10k   %.2fx (goal <= 2x)" % (m["hdfutil_ls_10k"] / m["hdp_list_10k"]))
PY
[ -z "$out" ] || cp "$work/ls.json" "$out"
