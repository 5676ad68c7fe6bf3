#!/bin/sh
# Builds what is missing, runs every benchmark case beside its raw HDF4
# sequence, and rewrites bench/RESULTS.md with the medians.
#
#   bench/run.sh                 build dir build-bench (RelWithDebInfo)
#   BUILD_DIR=DIR REPS=N bench/run.sh
#
# Needs Google Benchmark, hdp (hdf4-tools), Debian's python3 with pyhdf
# (python3-hdf4), GNU time (package time) and, for hdfutil png's peer,
# gdal_translate (gdal-bin): ./dev.sh bench installs them and runs this.
# The benchmark program includes the ODL tree (odl_tree) and, with the
# HDF-EOS2 component, geolocation (geo_mod05, geo_mod05_filled, beside
# python3-geotiepoints); run one group alone with e.g.
# build-bench/bench/hdf_utils_bench --benchmark_filter='odl_tree|geo_', or
# the geolocation goals alone with bench/geo.sh.
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$here/build-bench}
reps=${REPS:-5}
samples=${HDF_UTILS_SAMPLES:-$here/../shared/data/hdf4}
python=/usr/bin/python3 # Debian's, which has pyhdf

if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DHDF_UTILS_BUILD_BENCH=ON >/dev/null
fi
cmake --build "$build" -j "$(nproc 2>/dev/null || echo 2)" --target hdf_utils_bench hdf_utils_bench_create hdfutil >/dev/null
bench=$build/bench/hdf_utils_bench
tool=$build/tools/hdfutil
[ -x "$bench" ] || { echo "run.sh: $bench was not built (Google Benchmark missing?)" >&2; exit 2; }

work=$(mktemp -d "${TMPDIR:-/tmp}/hdf_utils_run_XXXXXX")
trap 'rm -rf "$work"' EXIT INT TERM

echo "run.sh: fixtures" >&2
"$bench" --make-float "$work/big.hdf" 16384 4096   # 256 MiB float32
"$bench" --make-float "$work/d64.hdf" 4096 4096    # 64 MiB float32
"$bench" --make-counts "$work/counts.hdf"          # 256 MiB int16 with masks and calibration

echo "run.sh: benchmarks ($reps repetitions each)" >&2
HDF_UTILS_SAMPLES=$samples HDF_UTILS_BENCH_BIG=$work/big.hdf HDF_UTILS_BENCH_COUNTS=$work/counts.hdf "$bench" \
    --benchmark_repetitions="$reps" --benchmark_report_aggregates_only=true \
    --benchmark_min_time=0.2 \
    --benchmark_out="$work/bench.json" --benchmark_out_format=json >&2

echo "run.sh: geotiepoints beside the scan-by-scan positions of MOD05" >&2
mod05=$samples/MOD05_L2.A2019336.2315.061.2019337071952.hdf
"$python" "$here/bench/geotiepoints_mod05.py" "$mod05" "$reps" >"$work/geotiepoints.json"
if "$bench" --mod05-positions "$mod05" "$work"; then
    "$python" "$here/tests/geotiepoints_distances.py" "$mod05" "$work/scans" "$work/across_scans" \
        >"$work/geotiepoints_distances.json"
else
    echo '{"missing": "no positions (a benchmark built without HDF-EOS2?)"}' >"$work/geotiepoints_distances.json"
fi

echo "run.sh: pyhdf" >&2
"$python" "$here/bench/pyhdf_read.py" "$work/big.hdf" data "$reps" >"$work/pyhdf.json"
"$python" "$here/bench/pyhdf_physical.py" "$work/counts.hdf" counts "$reps" >"$work/pyhdf_physical.json"

echo "run.sh: deflate-6 write and read of a 256 MiB int16 field, beside pyhdf" >&2
creator=$build/bench/hdf_utils_bench_create
"$python" "$here/bench/deflate_alternating.py" "$creator" "$work" 8192 16384 "$reps" \
    "$work/deflate.json" "$work/pyhdf_deflate.json"
echo "run.sh: publishing a 64 MiB product against writing it in place" >&2
"$creator" publish "$work" 4096 8192 "$reps" >"$work/publish.json"

echo "run.sh: hdfutil ls -a beside hdp" >&2
largest=$(ls -S "$samples"/*.hdf "$samples"/*.HDF 2>/dev/null | head -n 1)
"$python" "$here/bench/timecmd.py" 30 \
    "hdp_list=hdp list $largest" \
    "hdfutil_ls_a=$tool ls -a $largest" \
    "hdp_dumpsds_h=hdp dumpsds -h $largest" -- "$work/cli.json" >&2

echo "run.sh: hdfutil ls -a on 1,000 files beside a shell loop of hdp dumpsds -h" >&2
"$here/bench/batch_vs_hdp.sh" "$tool" "$samples" "$reps" 1000 "$work/batch.json" >&2
echo "run.sh: hdfutil ls on 1,000 and 10,000 objects beside hdp list" >&2
"$here/bench/ls_objects.sh" "$tool" 20 "$work/ls_objects.json" >&2

echo "run.sh: hdfutil refs beside ls -a, and the bytes a slab takes through a manifest" >&2
"$here/bench/refs.sh" "$tool" 30 "$work/refs.json" >&2
echo "run.sh: hdfutil refs --combine of 365 daily grids, and their mean through xarray + Dask beside pyhdf" >&2
"$here/bench/combine.sh" "$tool" "$reps" "$work/combine.json" >&2

echo "run.sh: hdfutil dump peak memory" >&2
/usr/bin/time -v "$tool" dump "$work/d64.hdf" data 2>"$work/dump_time.txt" >/dev/null

echo "run.sh: hdfutil png beside gdal_translate" >&2
"$python" "$here/bench/png_bench.py" "$tool" "$samples" "$work" 10 "$work/big.hdf" >"$work/png.json"

echo "run.sh: hdfutil stats and png of a deflated 256 MiB field beside the whole read, pyhdf and gdal_translate" >&2
"$python" "$here/bench/deflate_streams.py" "$build/bench/hdf_utils_bench_create" "$tool" "$work" "$reps" \
    >"$work/streams.json"

"$python" "$here/bench/report.py" --bench "$work/bench.json" --pyhdf "$work/pyhdf.json" \
    --cli "$work/cli.json" --cli-file "$(basename "$largest")" \
    --dump-time "$work/dump_time.txt" --dump-bytes 67108864 \
    --deflate "$work/deflate.json" --pyhdf-deflate "$work/pyhdf_deflate.json" --publish "$work/publish.json" \
    --png "$work/png.json" \
    --pyhdf-physical "$work/pyhdf_physical.json" \
    --batch "$work/batch.json" \
    --ls-objects "$work/ls_objects.json" \
    --refs "$work/refs.json" \
    --streams "$work/streams.json" \
    --combine "$work/combine.json" \
    --geotiepoints "$work/geotiepoints.json" --geotiepoints-distances "$work/geotiepoints_distances.json" \
    --command "bench/run.sh (REPS=$reps)" >"$here/bench/RESULTS.md"
# hdfutil convert beside gdalmdimtranslate (gdal-bin), with 256 MiB and 1 GiB
# synthetic deflated datasets, and each sample's conversion.
if command -v gdalmdimtranslate >/dev/null 2>&1; then
    echo "run.sh: convert beside gdalmdimtranslate" >&2
    {
        "$python" "$here/bench/convert.py" "$tool" "$samples" "$work" "$reps" 256,1024
        "$python" "$here/bench/convert_samples.py" "$tool" "$samples" "$work"
    } >>"$here/bench/RESULTS.md"
fi
# Where each converted sample's bytes go: stored values against HDF5's metadata.
if "$python" -c "import h5py" 2>/dev/null; then
    echo "run.sh: converted sizes" >&2
    "$python" "$here/bench/convert_bytes.py" "$tool" "$samples" "$work" >>"$here/bench/RESULTS.md"
fi
cat "$here/bench/RESULTS.md"
