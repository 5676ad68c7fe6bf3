#!/bin/sh
# Wall time of `hdfutil ls -a FILE` against `hdp list FILE`, run side by
# side (alternating, RUNS times each, output discarded); prints both means
# and their ratio.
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

now() { date +%s%N; }
t_tool=0 t_hdp=0 i=0
while [ "$i" -lt "$runs" ]; do
    a=$(now); "$tool" ls -a "$file" >/dev/null; b=$(now)
    hdp list "$file" >/dev/null; c=$(now)
    t_tool=$((t_tool + b - a)); t_hdp=$((t_hdp + c - b)); i=$((i + 1))
done
awk -v t="$t_tool" -v h="$t_hdp" -v n="$runs" -v f="$(basename "$file")" 'BEGIN {
    printf "%s, %d runs each\n", f, n
    printf "hdfutil ls -a  %8.3f ms\n", t / n / 1e6
    printf "hdp list       %8.3f ms\n", h / n / 1e6
    printf "ratio          %8.2f\n", t / h }'
