#!/usr/bin/env bash
# Builds the library, the tool and the examples with clang-14 under ASan +
# UBSan (FUZZ_ALL=1: the test programs too), and the libFuzzer
# targets with it (cmake -DHDF_UTILS_FUZZ=ON: they link the library's and
# the tool's own objects), and fuzzes each target for SECONDS (default 60),
# JOBS targets at a time. Every crash found is copied into
# fuzz/regressions/TARGET/, where ctest replays it with a plain driver.
#
#   fuzz/run.sh [SECONDS] [TARGET...]     targets: fuzz/CMakeLists.txt lists them
# Environment: FUZZ_BUILD_DIR (default build-fuzz), FUZZ_RUNS (a number of
# executions per target instead of a time limit), FUZZ_JOBS (targets run at
# once, default the number of CPUs), CC and CXX (default clang-14, clang++-14).
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
shift || true
out=${FUZZ_BUILD_DIR:-build-fuzz}
at_once=${FUZZ_JOBS:-$(nproc 2>/dev/null || echo 2)}
build_jobs=$at_once
[ "$build_jobs" -gt 8 ] && build_jobs=8

mkdir -p "$out"
cmake -S . -B "$out" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER="${CC:-clang-14}" \
  -DCMAKE_CXX_COMPILER="${CXX:-clang++-14}" -DHDF_UTILS_SANITIZE=address,undefined -DHDF_UTILS_FUZZ=ON >/dev/null
# The library, the tool, the examples and the fuzz targets: everything
# but the test programs, which the GCC builds compile (FUZZ_ALL=1: those too).
read -r -a all_targets <"$out/fuzz_targets.txt"
build=()
if [ -z "${FUZZ_ALL:-}" ]; then
  build=(--target hdfutil write_product product_cpp)
  help=$(cmake --build "$out" --target help)
  case $help in *" hdf_utils_eos"*) build+=(hdf_utils_eos) ;; esac
  for t in "${all_targets[@]}"; do build+=("fuzz_$t"); done
fi
echo "fuzz: building with ${CXX:-clang++-14} in $out"
if ! cmake --build "$out" -j "$build_jobs" "${build[@]}" >"$out/build.log" 2>&1; then
  cat "$out/build.log"
  echo "fuzz: the build failed (log: $out/build.log)" >&2
  exit 1
fi

targets=("$@")
[ ${#targets[@]} -eq 0 ] && targets=("${all_targets[@]}")

limit=(-max_total_time="$seconds")
[ -n "${FUZZ_RUNS:-}" ] && limit=(-runs="$FUZZ_RUNS")
start() { # start TARGET: fuzzes it in the background
  local t=$1 work="$out/corpus_$1" dict=()
  mkdir -p "$work" "$out/crashes_$t"
  [ -f "fuzz/$t.dict" ] && dict=(-dict="fuzz/$t.dict")
  case $t in parse_odl|odl_objects|odl_tree) dict=(-dict=fuzz/odl.dict) ;; esac
  # A selector or a list that takes seconds is a finding too.
  ASAN_OPTIONS=allocator_may_return_null=1 \
    "$out/tests/fuzz/fuzz_$t" "${limit[@]}" "${dict[@]}" -max_len=4096 -timeout=10 -print_final_stats=1 \
      -artifact_prefix="$out/crashes_$t/" "$work" "fuzz/corpus/$t" \
      >"$out/fuzz_$t.log" 2>&1 &
  pids+=($!)
  running+=("$t")
}
finish() { # finish INDEX: waits for that target and reports it
  local t=${running[$1]} runs rate crashes
  wait "${pids[$1]}" || status=1
  runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$out/fuzz_$t.log" | grep -o '[0-9]*$' || echo '?')
  rate=$(grep -o 'stat::average_exec_per_sec: *[0-9]*' "$out/fuzz_$t.log" | grep -o '[0-9]*$' || echo '?')
  crashes=$(find "$out/crashes_$t" -type f | wc -l)
  echo "fuzz: $t: $runs executions ($rate/s), $crashes crash(es) (log: $out/fuzz_$t.log)"
  if [ "$crashes" -gt 0 ]; then
    mkdir -p "fuzz/regressions/$t"
    cp "$out/crashes_$t"/* "fuzz/regressions/$t/"
  fi
}
status=0
for ((i = 0; i < ${#targets[@]}; i += at_once)); do
  pids=() running=()
  for t in "${targets[@]:i:at_once}"; do start "$t"; done
  for j in "${!running[@]}"; do finish "$j"; done
done
exit $status
