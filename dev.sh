#!/usr/bin/env bash
# Sets up what is missing, builds, and runs one job.
#
#   ./dev.sh run        build, write the example product file and show it
#   ./dev.sh test       build and run the whole test suite
#   ./dev.sh sanitize   build and run the suite under AddressSanitizer + UBSan
#   ./dev.sh setup      only install the Debian packages that are missing
#   ./dev.sh memcheck   build and run a fixed subset of the suite (every source
#                       file covered) under valgrind memcheck; --full: all of it
#   ./dev.sh tsan       build with ThreadSanitizer and run the concurrency tests
#   ./dev.sh fuzz [S]   build the project with clang-14 (ASan + UBSan) and
#                       fuzz every target for S seconds (default 60)
#   ./dev.sh bench      run bench/run.sh (every benchmark; rewrites bench/RESULTS.md)
set -euo pipefail
cd "$(dirname "$0")"

# Debian 12 packages: the toolchain, HDF4 (Debian's "alt" build, which can sit
# beside netCDF), HDF-EOS2 with GCTP for the optional swath and grid component
# (built on the same HDF4), libtirpc's XDR headers (HDF4's record of an open
# file declares its stream with them), libdeflate (the library's decoder for
# large reads of deflated datasets) and ISA-L (its streaming decoder for parts
# of a contiguous deflated stream), the test and benchmark frameworks, the
# tool's parsers, the independent readers the tests compare against (pyhdf,
# hdp), and the stack that reads hdfutil refs manifests without HDF4 (Debian's
# zarr is of the Zarr format 2 the manifests use); PROJ for grid positions;
# netCDF-C for the conversion, with the readers its output is checked by
# (ncdump, python netCDF4, CDO, NCO, pyproj) and h5py, which weighs its HDF5
# metadata; the MODIS tie-point interpolator swath positions are compared
# with; Dask's scheduler for archives.
packages=(
  build-essential cmake pkg-config
  libhdf4-alt-dev libtirpc-dev hdf4-tools python3-hdf4
  libhdfeos-dev libgctp-dev
  googletest libgtest-dev libbenchmark-dev libssl-dev
  nlohmann-json3-dev libcli11-dev zlib1g-dev libpng-dev libdeflate-dev libisal-dev
  python3-zarr python3-fsspec python3-numcodecs python3-xarray
  libproj-dev proj-bin python3-pyproj
  libnetcdf-dev netcdf-bin python3-netcdf4 python3-h5py cdo nco
  python3-geotiepoints python3-dask python3-distributed
  time
)

# Only for memcheck and fuzz: valgrind, and clang with libFuzzer.
memcheck_packages=(valgrind)
fuzz_packages=(clang-14 libfuzzer-14-dev)
# Only for the benchmarks: the peer hdfutil png is timed beside; the
# counters of bench/startup_counts.sh and bench/batch_vs_hdp.sh.
bench_packages=(gdal-bin time strace ltrace valgrind)

setup() { # setup [extra packages...]
  local missing=() p
  for p in "${packages[@]}" "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "dev.sh: installing ${missing[*]}"
  local apt=(apt-get)
  if [ "$(id -u)" -ne 0 ]; then
    if command -v sudo >/dev/null 2>&1; then
      apt=(sudo apt-get)
    else
      echo "dev.sh: these Debian packages are missing: ${missing[*]}" >&2
      echo "dev.sh: run as root, or install them with: apt-get install ${missing[*]}" >&2
      exit 1
    fi
  fi
  "${apt[@]}" update -qq
  DEBIAN_FRONTEND=noninteractive "${apt[@]}" install -y -qq --no-install-recommends "${missing[@]}"
}

# One build or test job per CPU, at most 8: a big machine shared with other
# work would otherwise run out of memory compiling the tests.
jobs=$(nproc 2>/dev/null || echo 2)
[ "$jobs" -gt 8 ] && jobs=8

build() { # build DIR [cmake options...]
  local dir=$1
  shift
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
  echo "dev.sh: building in $dir"
  if ! cmake --build "$dir" -j "$jobs" >"$dir/build.log" 2>&1; then
    cat "$dir/build.log"
    echo "dev.sh: the build failed (log: $dir/build.log)" >&2
    exit 1
  fi
}

# ctest on the build in DIR, then how many tests were skipped and why (the
# reason each gave), which ctest's own summary counts as passed.
run_ctest() { # run_ctest DIR [ctest options...]
  local dir=$1 status=0
  shift
  rm -f "$dir/ctest.xml"
  ctest --test-dir "$dir" -j "$jobs" --output-on-failure --output-junit ctest.xml "$@" || status=$?
  [ -f "$dir/ctest.xml" ] && python3 - "$dir/ctest.xml" <<'EOF'
import collections, sys, xml.etree.ElementTree as ET
reasons = collections.Counter()
total = 0
for case in ET.parse(sys.argv[1]).getroot().iter("testcase"):
    total += 1
    if case.find("skipped") is None:
        continue
    # GoogleTest prints "FILE:LINE: Skipped" and then the test's message; a
    # script that skips says why on its last line.
    lines = [l.strip() for l in (case.findtext("system-out") or "").splitlines()]
    said = [l for l in lines if l and not l.startswith(("[", "Note:", "Running main()"))]
    why = next((said[i + 1] for i, l in enumerate(said[:-1]) if l.endswith(": Skipped")), None)
    reasons[why or (said[-1] if said else "no reason given")] += 1
skipped = sum(reasons.values())
if skipped:
    print("dev.sh: %d of the %d tests above were skipped, not run:" % (skipped, total))
    for why, n in reasons.most_common():
        print("  %4d  %s" % (n, why))
EOF
  return $status
}

case "${1:-}" in
  setup)
    setup
    ;;
  run)
    setup
    build build
    product=build/product.hdf
    rm -f "$product"
    build/examples/write_product "$product"
    echo
    echo "\$ hdfutil ls -a $product"
    build/tools/hdfutil ls -a "$product"
    echo
    echo "\$ hdfutil meta $product SHORTNAME"
    build/tools/hdfutil meta "$product" SHORTNAME
    ;;
  test)
    setup
    build build
    run_ctest build
    ;;
  sanitize)
    setup
    # The benchmarks measure optimised builds only (bench/run.sh builds its
    # own): compiling them under the sanitizers tells nothing.
    build build-asan -DHDF_UTILS_SANITIZE=address,undefined -DHDF_UTILS_BUILD_BENCH=OFF
    # HDF4 asks malloc for rank x 4 bytes when given a negative rank and must
    # see that fail as plain malloc does.
    ASAN_OPTIONS=allocator_may_return_null=1:detect_leaks=1:suppressions="$PWD/tests/asan.supp" \
    LSAN_OPTIONS=suppressions="$PWD/tests/lsan.supp":print_suppressions=0 \
    UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
      run_ctest build-asan
    ;;
  memcheck)
    setup "${memcheck_packages[@]}"
    build build
    vg=(valgrind -q --error-exitcode=99 --leak-check=full
        --errors-for-leak-kinds=definite,indirect --show-leak-kinds=definite,indirect
        --suppressions=tests/valgrind.supp --num-callers=30)
    if [ "${2:-}" = "--full" ]; then
      # Everything, the programs the tests start included.
      for t in build/tests/hdf_utils_tests build/tests/cpp_tests build/tests/reliability_tests build/tests/thread_tests \
               build/tests/cli/cli_tests; do
        [ -x "$t" ] && "${vg[@]}" --trace-children=yes "$t"
      done
    else
      # The subsystem tests cover every source file; they run in one shard
      # per core. Then the fault-injection sweep and the fuzz replays. The
      # full-disk test is left out: its children make HDF4's own SDend fail,
      # after which HDF4 keeps every structure of the file (the other publish
      # tests cover the same code), and so is the file-size limit hit midway
      # through a large write, for the same reason.
      pids=()
      for i in $(seq 0 $((jobs - 1))); do
        GTEST_TOTAL_SHARDS=$jobs GTEST_SHARD_INDEX=$i "${vg[@]}" build/tests/hdf_utils_tests \
          --gtest_filter='-Publish.AFullDiskFailsWithTheReasonAndKeepsThePreviousFile:Publish.LargeWholeWritesArePublishedWholeOrNotAtAll' \
          >"build/memcheck_shard$i.log" 2>&1 &
        pids+=($!)
      done
      status=0
      for i in "${!pids[@]}"; do
        if ! wait "${pids[$i]}"; then status=1; cat "build/memcheck_shard$i.log"; fi
      done
      # The sweep's (routine, failing call) pairs, spread over one process per core.
      pids=()
      for i in $(seq 1 "$jobs"); do
        HDF_UTILS_SWEEP_SHARD="$i/$jobs" "${vg[@]}" build/tests/reliability_tests --gtest_filter='Sweep*' \
          >"build/memcheck_sweep$i.log" 2>&1 &
        pids+=($!)
      done
      for i in "${!pids[@]}"; do
        if ! wait "${pids[$i]}"; then status=1; cat "build/memcheck_sweep$((i + 1)).log"; fi
      done
      read -r -a fuzz_targets <build/fuzz_targets.txt
      for t in "${fuzz_targets[@]}"; do
        "${vg[@]}" "build/tests/fuzz/fuzz_replay_$t" "fuzz/regressions/$t" "fuzz/corpus/$t" || status=1
      done
      # The Zarr store's writer and the netCDF-4 sink's chunk writer (their
      # own libraries, outside the subsystem tests).
      "${vg[@]}" build/tests/zarr_sink_tests || status=1
      if [ -x build/tests/netcdf_sink_tests ]; then "${vg[@]}" build/tests/netcdf_sink_tests || status=1; fi
      [ $status -eq 0 ] && echo "dev.sh: memcheck clean"
      exit $status
    fi
    ;;
  tsan)
    setup
    cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DHDF_UTILS_SANITIZE=thread >/dev/null
    # The concurrency test, and the netCDF-4 sink, which compresses chunks on threads.
    cmake --build build-tsan -j "$jobs" --target thread_tests netcdf_sink_tests
    TSAN_OPTIONS=halt_on_error=1 ctest --test-dir build-tsan -R '^(Threads|NetcdfSink)\.' --output-on-failure
    ;;
  fuzz)
    setup "${fuzz_packages[@]}"
    fuzz/run.sh "${2:-60}"
    ;;
  bench)
    setup "${bench_packages[@]}"
    bench/run.sh
    ;;
  *)
    sed -n '2,13p' "$0" | sed 's/^# \{0,1\}//'
    exit 2
    ;;
esac
