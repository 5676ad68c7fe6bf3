#!/bin/sh
# What a start costs, counted rather than timed: the instructions of
# `hdfutil --version` and `hdfutil ls TINY` beside `hdp list TINY`
# (valgrind's callgrind, the dynamic loader's share and the relocations it
# makes apart), then for `hdfutil ls -a BIG` beside `hdp list BIG` the
# opens of the file (strace) and the calls into HDF4's two libraries
# (ltrace, HDF4's calls between its own functions included). With
# HDFU_BEFORE set to another build of hdfutil, that one is counted too.
#
#   bench/startup_counts.sh [HDFUTIL] [TINY] [BIG]
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
tool=${1:-$here/build/tools/hdfutil}
tiny=${2:-$here/../shared/data/hdf4/Example6.hdf}
big=${3:-$here/../shared/data/hdf4/MOD04_L2.A2015021.0020.051.NRT.hdf}
for t in valgrind callgrind_annotate strace ltrace hdp; do
    command -v "$t" >/dev/null || { echo "startup_counts: $t not found" >&2; exit 2; }
done
[ -x "$tool" ] || { echo "startup_counts: $tool is not built" >&2; exit 2; }
work=$(mktemp -d "${TMPDIR:-/tmp}/hdf_utils_startup_XXXXXX")
trap 'rm -rf "$work"' EXIT INT TERM

# instructions LABEL COMMAND...: the total, and the loader's own start.
instructions() {
    label=$1
    shift
    valgrind --tool=callgrind --callgrind-out-file="$work/cg" "$@" >/dev/null 2>"$work/cg.err" || true
    total=$(sed -n 's/.*Collected : \([0-9]*\).*/\1/p' "$work/cg.err")
    loader=$(callgrind_annotate --inclusive=yes "$work/cg" 2>/dev/null |
        awk '/rtld.c:_dl_start /{gsub(",", "", $1); print $1; exit}')
    relocs=$(LD_DEBUG=statistics "$@" 2>&1 >/dev/null | sed -n 's/.*final number of relocations: \([0-9]*\).*/\1/p' | head -1)
    printf '%-22s %10s instructions, %10s in the loader, %5s relocations\n' "$label" "$total" "${loader:-?}" "${relocs:-?}"
}

# opens_and_calls LABEL COMMAND...: opens of BIG, and calls into HDF4.
opens_and_calls() {
    label=$1
    shift
    strace -f -e trace=open,openat -o "$work/st" "$@" >/dev/null 2>&1 || true
    opens=$(grep -c "\"$big\"" "$work/st" || true)
    ltrace -c -l 'libmfhdfalt.so*' -l 'libdfalt.so*' -l 'libmfhdf.so*' -l 'libdf.so*' -o "$work/lt" "$@" \
        >/dev/null 2>&1 || true
    calls=$(awk '/ total$/{print $(NF-1)}' "$work/lt")
    printf '%-22s %3s opens of the file, %8s calls into HDF4\n' "$label" "$opens" "${calls:-?}"
}

echo "$(basename "$tiny") and $(basename "$big"); load $(cut -d' ' -f1-3 /proc/loadavg)"
instructions "hdp list tiny" hdp list "$tiny"
instructions "hdfutil --version" "$tool" --version
instructions "hdfutil ls tiny" "$tool" ls "$tiny"
if [ -n "${HDFU_BEFORE:-}" ]; then
    instructions "before --version" "$HDFU_BEFORE" --version
    instructions "before ls tiny" "$HDFU_BEFORE" ls "$tiny"
fi
opens_and_calls "hdp list big" hdp list "$big"
opens_and_calls "hdfutil ls -a big" "$tool" ls -a "$big"
[ -z "${HDFU_BEFORE:-}" ] || opens_and_calls "before ls -a big" "$HDFU_BEFORE" ls -a "$big"
