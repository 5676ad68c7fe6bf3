#!/bin/sh
# The geolocation goals alone: MOD05's whole 1 km field located across
# scans and scan by scan, beside reading the field and beside
# python3-geotiepoints' interpolation of the same tie points, in one run;
# prints the goals and cases as bench/RESULTS.md has them (bench/run.sh
# runs the same as part of everything).
#
#   bench/geo.sh                 build dir build-bench (RelWithDebInfo)
#   BUILD_DIR=DIR REPS=N bench/geo.sh
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$here/build-bench}
reps=${REPS:-5}
samples=${HDF_UTILS_SAMPLES:-$here/../shared/data/hdf4}
python=/usr/bin/python3 # Debian's, which has pyhdf and geotiepoints
mod05=$samples/MOD05_L2.A2019336.2315.061.2019337071952.hdf

if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DHDF_UTILS_BUILD_BENCH=ON >/dev/null
fi
cmake --build "$build" -j "$(nproc 2>/dev/null || echo 2)" --target hdf_utils_bench >/dev/null
bench=$build/bench/hdf_utils_bench
[ -f "$mod05" ] || { echo "geo.sh: $mod05 not found" >&2; exit 2; }

work=$(mktemp -d "${TMPDIR:-/tmp}/hdf_utils_geo_XXXXXX")
trap 'rm -rf "$work"' EXIT INT TERM

HDF_UTILS_SAMPLES=$samples "$bench" --benchmark_filter='^geo_' \
    --benchmark_repetitions="$reps" --benchmark_report_aggregates_only=true --benchmark_min_time=0.2 \
    --benchmark_out="$work/bench.json" --benchmark_out_format=json >&2
"$python" "$here/bench/geotiepoints_mod05.py" "$mod05" "$reps" >"$work/geotiepoints.json"
"$bench" --mod05-positions "$mod05" "$work"
"$python" "$here/tests/geotiepoints_distances.py" "$mod05" "$work/scans" "$work/across_scans" \
    >"$work/geotiepoints_distances.json"
"$python" "$here/bench/report.py" --geo-only --bench "$work/bench.json" \
    --geotiepoints "$work/geotiepoints.json" --geotiepoints-distances "$work/geotiepoints_distances.json"
