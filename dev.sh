#!/usr/bin/env bash
# Sets up what is missing, builds, and runs one job.
#
#   ./dev.sh run        build, write the example product file and show it
#   ./dev.sh test       build and run the whole test suite
#   ./dev.sh sanitize   build and run the suite under AddressSanitizer + UBSan
#   ./dev.sh setup      only install the Debian packages that are missing
set -euo pipefail
cd "$(dirname "$0")"

# Debian 12 packages: the toolchain, HDF4 (Debian's "alt" build, which can sit
# beside netCDF), the test and benchmark frameworks, the tool's parsers, and
# the independent readers the tests compare against (pyhdf, hdp).
packages=(
  build-essential cmake pkg-config
  libhdf4-alt-dev hdf4-tools python3-hdf4
  googletest libgtest-dev libbenchmark-dev libssl-dev
  nlohmann-json3-dev libcli11-dev
  time
)

setup() {
  local missing=() p
  for p in "${packages[@]}"; do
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

jobs=$(nproc 2>/dev/null || echo 2)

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
    ctest --test-dir build -j "$jobs" --output-on-failure
    ;;
  sanitize)
    setup
    build build-asan -DHDF_UTILS_SANITIZE=address,undefined
    # HDF4 asks malloc for rank x 4 bytes when given a negative rank and must
    # see that fail as plain malloc does.
    ASAN_OPTIONS=allocator_may_return_null=1:detect_leaks=1 \
    UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
      ctest --test-dir build-asan -j "$jobs" --output-on-failure
    ;;
  *)
    sed -n '2,8p' "$0" | sed 's/^# \{0,1\}//'
    exit 2
    ;;
esac
