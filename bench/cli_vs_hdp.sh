#!/bin/sh
# Wall time of `hdfutil ls -a FILE` beside `hdp list FILE` and
# `hdp dumpsds -h FILE`, and of `hdfutil --version` and `hdfutil ls TINY`
# beside `hdp list TINY`, run alternately RUNS times each (output
# discarded); prints medians, quartiles and ratios to hdp list. With
# HDFU_BEFORE set to another build of hdfutil, its runs are alternated
# with the rest. With OUT, the figures (every run's time, in round order)
# are written to it as JSON too.
#
#   bench/cli_vs_hdp.sh [HDFUTIL] [FILE] [RUNS] [OUT]
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
tool=${1:-$here/build/tools/hdfutil}
file=${2:-$here/../shared/data/hdf4/MOD04_L2.A2015021.0020.051.NRT.hdf}
runs=${3:-50}
out=${4:-}
command -v hdp >/dev/null || { echo "cli_vs_hdp: hdp not found (hdf4-tools)" >&2; exit 2; }
[ -x "$tool" ] || { echo "cli_vs_hdp: $tool is not built" >&2; exit 2; }
[ -f "$file" ] || { echo "cli_vs_hdp: $file not found" >&2; exit 2; }
tiny=$(dirname "$file")/Example6.hdf
set -- "hdp_list=hdp list $file" "hdfutil_ls_a=$tool ls -a $file" "hdp_dumpsds_h=hdp dumpsds -h $file"
[ ! -f "$tiny" ] || set -- "$@" "hdp_list_tiny=hdp list $tiny" "hdfutil_version=$tool --version" \
    "hdfutil_ls_tiny=$tool ls $tiny"
if [ -n "${HDFU_BEFORE:-}" ]; then
    set -- "$@" "before_ls_a=$HDFU_BEFORE ls -a $file"
    [ ! -f "$tiny" ] || set -- "$@" "before_version=$HDFU_BEFORE --version" "before_ls_tiny=$HDFU_BEFORE ls $tiny"
fi
echo "$(basename "$file"), $runs runs each, load $(cut -d' ' -f1-3 /proc/loadavg)"
[ -z "$out" ] || set -- "$@" -- "$out"
exec /usr/bin/python3 "$here/bench/timecmd.py" "$runs" "$@"
