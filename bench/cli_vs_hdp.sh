#!/bin/sh
# Wall time of `hdfutil ls -a FILE` beside `hdp list FILE` and
# `hdp dumpsds -h FILE`, run alternately RUNS times each (output
# discarded); prints medians, quartiles and ratios to hdp list.
#
#   bench/cli_vs_hdp.sh [HDFUTIL] [FILE] [RUNS]
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
tool=${1:-$here/build/tools/hdfutil}
file=${2:-$here/../shared/data/hdf4/MOD04_L2.A2015021.0020.051.NRT.hdf}
runs=${3:-50}
command -v hdp >/dev/null || { echo "cli_vs_hdp: hdp not found (hdf4-tools)" >&2; exit 2; }
[ -x "$tool" ] || { echo "cli_vs_hdp: $tool is not built" >&2; exit 2; }
[ -f "$file" ] || { echo "cli_vs_hdp: $file not found" >&2; exit 2; }
echo "$(basename "$file"), $runs runs each"
exec /usr/bin/python3 "$here/bench/timecmd.py" "$runs" \
    "hdp_list=hdp list $file" "hdfutil_ls_a=$tool ls -a $file" "hdp_dumpsds_h=hdp dumpsds -h $file"
