#!/bin/sh
# Builds what is missing, runs every benchmark case beside its raw HDF4
# sequence and every command beside its peers, and rewrites
# bench/RESULTS.md: the Goals table first, each goal's figure beside the
# previous run's (bench/last_ratios.json, rewritten with this run's).
#
#   bench/run.sh                 build dir build-bench (RelWithDebInfo)
#   BUILD_DIR=DIR ROUNDS=N bench/run.sh
#   CONVERT_1GIB=1 bench/run.sh  convert also a 1 GiB synthetic dataset (slow)
#
# Every ratio is measured in rounds, the two sides in turn (A, B, A, B ...):
# the benchmark program runs ROUNDS times (default 5; REPS is the older
# name), every case once a round, and each script beside a peer takes its
# commands in turn ROUNDS times (the start-up comparisons, a few ms each,
# 6 x ROUNDS). A ratio is the median of the per-round ratios, with their
# least and greatest; a goal is met only when all of them are on its good
# side. A script that fails, or a peer that is missing, leaves its goals
# "not measured (why)" and the run goes on.
#
# Needs Google Benchmark, hdp (hdf4-tools), Debian's python3 with pyhdf
# (python3-hdf4), GNU time (package time), strace and, for the peers of
# png and convert, gdal_translate and gdalmdimtranslate (gdal-bin):
# ./dev.sh bench installs them and runs this. The benchmark program
# includes the ODL tree (odl_tree) and, with the HDF-EOS2 component,
# geolocation (geo_mod05, geo_mod05_filled, beside python3-geotiepoints);
# run one group alone with e.g.
# build-bench/bench/hdf_utils_bench --benchmark_filter='odl_tree|geo_', or
# the geolocation goals alone with bench/geo.sh.
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$here/build-bench}
rounds=${ROUNDS:-${REPS:-5}}
samples=${HDF_UTILS_SAMPLES:-$here/../shared/data/hdf4}
python=/usr/bin/python3 # Debian's, which has pyhdf
started=$(date +%s)

if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DHDF_UTILS_BUILD_BENCH=ON >/dev/null
fi
cmake --build "$build" -j "$(nproc 2>/dev/null || echo 2)" --target hdf_utils_bench hdf_utils_bench_create hdfutil >/dev/null
bench=$build/bench/hdf_utils_bench
creator=$build/bench/hdf_utils_bench_create
tool=$build/tools/hdfutil
[ -x "$bench" ] || { echo "run.sh: $bench was not built (Google Benchmark missing?)" >&2; exit 2; }

work=$(mktemp -d "${TMPDIR:-/tmp}/hdf_utils_run_XXXXXX")
trap 'rm -rf "$work"' EXIT INT TERM

# measure JSON WHAT COMMAND...: a goal's script, which writes JSON. When it
# fails, JSON says why (its last message), so that the goal's rows read
# "not measured (why)" and the run goes on.
measure() {
    json=$1 what=$2
    shift 2
    rm -f "$json"
    rc=0
    "$@" 2>"$work/messages" || rc=$?
    cat "$work/messages" >&2
    [ "$rc" -ne 0 ] || return 0
    "$python" -c 'import json, sys; json.dump({"missing": sys.argv[1]}, open(sys.argv[2], "w"))' \
        "$what failed (exit status $rc: $(tail -n 1 "$work/messages"))" "$json"
    echo "run.sh: $what failed; its goals are not measured" >&2
}
# into FILE COMMAND...: COMMAND's standard output to FILE.
into() {
    f=$1
    shift
    "$@" >"$f"
}

echo "run.sh: fixtures" >&2
"$bench" --make-float "$work/big.hdf" 16384 4096   # 256 MiB float32
"$bench" --make-float "$work/d64.hdf" 4096 4096    # 64 MiB float32
"$bench" --make-counts "$work/counts.hdf"          # 256 MiB int16 with masks and calibration

# Each round runs every case once, an impl next to its raw sequence, so a
# ratio can be taken round by round (repetitions back to back would put a
# change in load on one side of a ratio only).
echo "run.sh: benchmarks ($rounds rounds)" >&2
round=1
rounds_json=
while [ "$round" -le "$rounds" ]; do
    echo "run.sh: benchmark round $round of $rounds" >&2
    measure "$work/bench.$round.json" "round $round of the benchmark program" \
        env HDF_UTILS_SAMPLES="$samples" HDF_UTILS_BENCH_BIG="$work/big.hdf" HDF_UTILS_BENCH_COUNTS="$work/counts.hdf" \
        "$bench" --benchmark_repetitions=1 --benchmark_min_time=0.2 \
        --benchmark_out="$work/bench.$round.json" --benchmark_out_format=json >/dev/null
    rounds_json="$rounds_json $work/bench.$round.json"
    round=$((round + 1))
done

echo "run.sh: geotiepoints beside the scan-by-scan positions of MOD05" >&2
mod05=$samples/MOD05_L2.A2019336.2315.061.2019337071952.hdf
measure "$work/geotiepoints.json" bench/geotiepoints_mod05.py \
    into "$work/geotiepoints.json" "$python" "$here/bench/geotiepoints_mod05.py" "$mod05" "$rounds"
if "$bench" --mod05-positions "$mod05" "$work"; then
    measure "$work/geotiepoints_distances.json" tests/geotiepoints_distances.py \
        into "$work/geotiepoints_distances.json" \
        "$python" "$here/tests/geotiepoints_distances.py" "$mod05" "$work/scans" "$work/across_scans"
else
    echo '{"missing": "no positions (a benchmark built without HDF-EOS2?)"}' >"$work/geotiepoints_distances.json"
fi

echo "run.sh: pyhdf" >&2
measure "$work/pyhdf.json" bench/pyhdf_read.py \
    into "$work/pyhdf.json" "$python" "$here/bench/pyhdf_read.py" "$work/big.hdf" data "$rounds"
measure "$work/pyhdf_physical.json" bench/pyhdf_physical.py \
    into "$work/pyhdf_physical.json" "$python" "$here/bench/pyhdf_physical.py" "$work/counts.hdf" counts "$rounds"

echo "run.sh: deflate-6 write and read of a 256 MiB int16 field, beside pyhdf" >&2
measure "$work/deflate.json" bench/deflate_alternating.py \
    "$python" "$here/bench/deflate_alternating.py" "$creator" "$work" 8192 16384 "$rounds" \
    "$work/deflate.json" "$work/pyhdf_deflate.json"
echo "run.sh: publishing a 64 MiB product against writing it in place" >&2
measure "$work/publish.json" "hdf_utils_bench_create publish" \
    into "$work/publish.json" "$creator" publish "$work" 4096 8192 "$rounds"

echo "run.sh: hdfutil --version, ls of a tiny file and ls -a of MOD04 and AIRS beside hdp list" >&2
measure "$work/cli.json" "bench/cli_vs_hdp.sh on MOD04" \
    "$here/bench/cli_vs_hdp.sh" "$tool" "$samples/MOD04_L2.A2015021.0020.051.NRT.hdf" $((6 * rounds)) \
    "$work/cli.json" >&2
measure "$work/cli_airs.json" "bench/cli_vs_hdp.sh on AIRS" \
    "$here/bench/cli_vs_hdp.sh" "$tool" "$samples/AIRS.2015.08.03.001.L1B.AMSU_Rad.v5.0.14.0.R15214205337.hdf" \
    $((6 * rounds)) "$work/cli_airs.json" >&2

echo "run.sh: hdfutil ls -a on 1,000 files beside hdp dumpsds -h (a loop, one process, xargs -P8)" >&2
measure "$work/batch.json" bench/batch_vs_hdp.sh \
    "$here/bench/batch_vs_hdp.sh" "$tool" "$samples" "$rounds" 1000 "$work/batch.json" >&2
echo "run.sh: hdfutil ls on 1,000 and 10,000 objects beside hdp list" >&2
measure "$work/ls_objects.json" bench/ls_objects.sh \
    "$here/bench/ls_objects.sh" "$tool" $((4 * rounds)) "$work/ls_objects.json" >&2

echo "run.sh: hdfutil refs beside ls -a, and the bytes a slab takes through a manifest" >&2
measure "$work/refs.json" bench/refs.sh "$here/bench/refs.sh" "$tool" $((6 * rounds)) "$work/refs.json" >&2
echo "run.sh: hdfutil refs --combine of 365 daily grids, and their mean through xarray + Dask beside pyhdf" >&2
measure "$work/combine.json" bench/combine.sh "$here/bench/combine.sh" "$tool" "$rounds" "$work/combine.json" >&2

echo "run.sh: hdfutil dump peak memory" >&2
/usr/bin/time -v "$tool" dump "$work/d64.hdf" data 2>"$work/dump_time.txt" >/dev/null ||
    echo "run.sh: hdfutil dump failed" >&2

echo "run.sh: hdfutil png beside gdal_translate" >&2
measure "$work/png.json" bench/png_bench.py \
    into "$work/png.json" "$python" "$here/bench/png_bench.py" "$tool" "$samples" "$work" $((2 * rounds)) \
    "$work/big.hdf" "$work/d64.hdf"

echo "run.sh: hdfutil stats, dump and png of a deflated 256 MiB field beside the whole read, pyhdf and gdal_translate" >&2
measure "$work/streams.json" bench/deflate_streams.py \
    into "$work/streams.json" "$python" "$here/bench/deflate_streams.py" "$creator" "$tool" "$work" "$rounds"

echo "run.sh: hdfutil convert beside gdalmdimtranslate" >&2
sizes=256
[ -z "${CONVERT_1GIB:-}" ] || sizes=256,1024
measure "$work/convert.json" bench/convert.py \
    into "$work/convert.md" "$python" "$here/bench/convert.py" "$tool" "$samples" "$work" "$rounds" "$sizes" \
    "$work/convert.json"
into "$work/convert_samples.md" "$python" "$here/bench/convert_samples.py" "$tool" "$samples" "$work" ||
    echo "Not measured (bench/convert_samples.py failed: see run.sh's output)." >"$work/convert_samples.md"
# Where each converted sample's bytes go: stored values against HDF5's metadata (needs h5py).
into "$work/convert_bytes.md" "$python" "$here/bench/convert_bytes.py" "$tool" "$samples" "$work" ||
    echo "Not measured (bench/convert_bytes.py failed: see run.sh's output)." >"$work/convert_bytes.md"

elapsed=$(( $(date +%s) - started ))
"$python" "$here/bench/report.py" --bench $rounds_json --pyhdf "$work/pyhdf.json" \
    --cli "$work/cli.json" --cli-airs "$work/cli_airs.json" \
    --dump-time "$work/dump_time.txt" --dump-bytes 67108864 \
    --deflate "$work/deflate.json" --pyhdf-deflate "$work/pyhdf_deflate.json" --publish "$work/publish.json" \
    --png "$work/png.json" \
    --pyhdf-physical "$work/pyhdf_physical.json" \
    --batch "$work/batch.json" \
    --ls-objects "$work/ls_objects.json" \
    --refs "$work/refs.json" \
    --streams "$work/streams.json" \
    --combine "$work/combine.json" \
    --convert "$work/convert.json" \
    --geotiepoints "$work/geotiepoints.json" --geotiepoints-distances "$work/geotiepoints_distances.json" \
    --last-ratios "$here/bench/last_ratios.json" \
    --command "bench/run.sh (ROUNDS=$rounds; $((elapsed / 60)) min $((elapsed % 60)) s; load average at the end $(cut -d' ' -f1-3 /proc/loadavg))" \
    >"$work/RESULTS.md"
{
    cat "$work/RESULTS.md"
    echo
    cat "$work/convert.md" 2>/dev/null || echo "## hdfutil convert beside gdalmdimtranslate

Not measured (bench/convert.py failed: see run.sh's output).
"
    cat "$work/convert_samples.md"
    echo
    cat "$work/convert_bytes.md"
} >"$here/bench/RESULTS.md"
cat "$here/bench/RESULTS.md"
