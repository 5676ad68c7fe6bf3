#!/usr/bin/env bash
# Builds the libFuzzer targets (clang-14, ASan + UBSan) and fuzzes each of
# them at once for SECONDS (default 60). Every crash found is copied into
# fuzz/regressions/TARGET/, where ctest replays it with a plain driver.
#
#   fuzz/run.sh [SECONDS] [TARGET...]     targets: parse_odl end_description
#                                         fmt_hdf_val odl_objects odl_tree
# Environment: FUZZ_BUILD_DIR (default build-fuzz), FUZZ_RUNS (a number of
# executions per target instead of a time limit), CXX (default clang++-14).
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
shift || true
targets=("$@")
[ ${#targets[@]} -eq 0 ] && targets=(parse_odl end_description fmt_hdf_val odl_objects odl_tree)
out=${FUZZ_BUILD_DIR:-build-fuzz}
cxx=${CXX:-clang++-14}
mkdir -p "$out"

hdf4_flags=(-I/usr/include/hdf -lmfhdfalt -ldfalt)
flags=(-std=c++17 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all
       -Iinclude -Isrc)
# The library's own sources that the targets reach, internal routines included.
library=(src/readers.cpp src/access.cpp src/types.cpp src/report.cpp src/odl_tree.cpp)

for t in "${targets[@]}"; do
  echo "fuzz: building $t"
  "$cxx" "${flags[@]}" "fuzz/fuzz_$t.cpp" "${library[@]}" "${hdf4_flags[@]}" -o "$out/fuzz_$t"
done

limit=(-max_total_time="$seconds")
[ -n "${FUZZ_RUNS:-}" ] && limit=(-runs="$FUZZ_RUNS")
pids=()
for t in "${targets[@]}"; do
  work="$out/corpus_$t"
  mkdir -p "$work" "$out/crashes_$t"
  dict=()
  case $t in parse_odl|odl_objects|odl_tree) dict=(-dict=fuzz/odl.dict) ;; esac
  ASAN_OPTIONS=allocator_may_return_null=1 \
    "$out/fuzz_$t" "${limit[@]}" "${dict[@]}" -max_len=4096 -print_final_stats=1 \
      -artifact_prefix="$out/crashes_$t/" "$work" "fuzz/corpus/$t" \
      >"$out/fuzz_$t.log" 2>&1 &
  pids+=($!)
done
status=0
for i in "${!targets[@]}"; do
  wait "${pids[$i]}" || status=1
  t=${targets[$i]}
  runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$out/fuzz_$t.log" | grep -o '[0-9]*$' || echo '?')
  crashes=$(find "$out/crashes_$t" -type f | wc -l)
  echo "fuzz: $t: $runs executions, $crashes crash(es) (log: $out/fuzz_$t.log)"
  if [ "$crashes" -gt 0 ]; then
    mkdir -p "fuzz/regressions/$t"
    cp "$out/crashes_$t"/* "fuzz/regressions/$t/"
  fi
done
exit $status
