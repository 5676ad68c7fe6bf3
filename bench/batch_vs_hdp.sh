#!/bin/sh
# hdfutil on a whole archive in one command beside `hdp dumpsds -h` over
# the same files: COUNT copies of the sample files (cycled, every copy a
# file of its own), `hdfutil ls -a -r DIR` with the default -j, -j 8 and
# -j 1, run alternately RUNS times each with a shell loop of hdp (a process
# a file), one hdp process given every file, and `xargs -P8 -n25 hdp`
# (output discarded); then the page faults and context switches of each
# (its workers' included, median of 3 runs), and the peak resident memory
# of hdfutil's own process, not its workers', on 100 files and on COUNT
# files. With HDFU_BEFORE set to another build of hdfutil, that one's -j 1
# and -j 8 runs are alternated with the rest, for a before and after in
# one run. Prints the figures, and writes them as JSON to OUT when given.
#
#   bench/batch_vs_hdp.sh [HDFUTIL] [SAMPLES] [RUNS] [COUNT] [OUT]
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
tool=${1:-$here/build/tools/hdfutil}
samples=${2:-$here/../shared/data/hdf4}
runs=${3:-5}
count=${4:-1000}
out=${5:-}
python=/usr/bin/python3
command -v hdp >/dev/null || { echo "batch_vs_hdp: hdp not found (hdf4-tools)" >&2; exit 2; }
command -v cc >/dev/null || { echo "batch_vs_hdp: no C compiler for the memory probe" >&2; exit 2; }
[ -x "$tool" ] || { echo "batch_vs_hdp: $tool is not built" >&2; exit 2; }
[ -d "$samples" ] || { echo "batch_vs_hdp: $samples not found" >&2; exit 2; }
[ "$count" -ge 100 ] || { echo "batch_vs_hdp: COUNT must be at least 100" >&2; exit 2; }

work=$(mktemp -d "${TMPDIR:-/tmp}/hdf_utils_batch_XXXXXX")
trap 'rm -rf "$work"' EXIT INT TERM
mkdir "$work/all" "$work/hundred"
i=0
while [ "$i" -lt "$count" ]; do
    for f in "$samples"/*.hdf "$samples"/*.HDF; do
        [ "$i" -lt "$count" ] || break
        name=$(printf '%04d' "$i")-$(basename "$f")
        cp "$f" "$work/all/$name"
        [ "$i" -ge 100 ] || cp "$f" "$work/hundred/$name"
        i=$((i + 1))
    done
done

# The parent's high-water mark, written as it exits; the workers end with
# _exit or are killed, and run no destructor, so only the parent reports.
cat >"$work/peak.c" <<'EOF'
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
__attribute__((destructor)) static void report_peak(void)
{
    const char *to = getenv("HDFU_PEAK_OUT");
    char line[256];
    FILE *in = fopen("/proc/self/status", "r"), *out = to ? fopen(to, "a") : NULL;
    while (in && out && fgets(line, sizeof line, in))
        if (strncmp(line, "VmHWM:", 6) == 0)
            fprintf(out, "%ld\n", strtol(line + 6, NULL, 10));
    if (in)
        fclose(in);
    if (out)
        fclose(out);
}
EOF
cc -shared -fPIC -O2 -o "$work/peak.so" "$work/peak.c"
for dir in hundred all; do
    for _ in 1 2 3; do
        HDFU_PEAK_OUT="$work/peak.$dir" LD_PRELOAD="$work/peak.so" "$tool" ls -a -r "$work/$dir" >/dev/null 2>&1
    done
done

before=${HDFU_BEFORE:-}
set -- "hdp_loop=sh -c 'for f in $work/all/*; do hdp dumpsds -h \"\$f\"; done'" \
    "hdp_one=sh -c 'hdp dumpsds -h $work/all/*'" \
    "hdp_xargs8=sh -c 'ls -d $work/all/* | xargs -P8 -n25 hdp dumpsds -h'" \
    "hdfutil_ls_a=$tool ls -a -r $work/all" \
    "hdfutil_ls_a_j8=$tool ls -a -j 8 -r $work/all" \
    "hdfutil_ls_a_j1=$tool ls -a -j 1 -r $work/all"
[ -z "$before" ] || set -- "$@" "before_ls_a_j8=$before ls -a -j 8 -r $work/all" \
    "before_ls_a_j1=$before ls -a -j 1 -r $work/all"
echo "$count copies of the samples, $runs runs each, default -j $(nproc), load $(cut -d' ' -f1-3 /proc/loadavg)"
"$python" "$here/bench/timecmd.py" "$runs" "$@" -- "$work/cli.json"
# Page faults and context switches of the whole run, workers included
# (their rusage comes to the parent as it reaps them).
: >"$work/counts"
if [ -x /usr/bin/time ]; then
    for c in "$@"; do
        label=${c%%=*}
        for _ in 1 2 3; do
            eval "/usr/bin/time -f '$label %R %w %c' -a -o '$work/counts' ${c#*=}" >/dev/null 2>&1
        done
    done
fi

PYTHONPATH="$here/bench" "$python" - "$work" "$count" "$(nproc)" "$runs" "$out" <<'EOF'
import json, statistics, sys
import rounds
work, count, jobs, runs, out = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]), sys.argv[5]
cli = {c["label"]: c for c in json.load(open(work + "/cli.json"))}
counts = {}
for line in open(work + "/counts"):
    f = line.split()
    if len(f) == 4 and f[1].isdigit():
        counts.setdefault(f[0], []).append([int(x) for x in f[1:]])
for label, rows in counts.items():
    cli[label].update({k: statistics.median(r[i] for r in rows)
                       for i, k in enumerate(("page_faults", "voluntary_switches", "involuntary_switches"))})
peak = {n: statistics.median(int(l) for l in open("%s/peak.%s" % (work, d)))
        for n, d in ((100, "hundred"), (count, "all"))}
loop = cli["hdp_loop"]["median_ms"]
doc = {"files": count, "default_jobs": jobs, "runs_each": runs, "runs": cli, "peak_kb": {str(k): v for k, v in peak.items()},
       "speedup_default": loop / cli["hdfutil_ls_a"]["median_ms"],
       "speedup_j1": loop / cli["hdfutil_ls_a_j1"]["median_ms"],
       "j1_vs_hdp_one": cli["hdfutil_ls_a_j1"]["median_ms"] / cli["hdp_one"]["median_ms"],
       "j8_vs_hdp_xargs8": cli["hdfutil_ls_a_j8"]["median_ms"] / cli["hdp_xargs8"]["median_ms"],
       # The same two ratios round by round (timecmd.py runs the commands in turn).
       "j1_vs_hdp_one_rounds": rounds.ratio(cli["hdfutil_ls_a_j1"]["times_ms"], cli["hdp_one"]["times_ms"]),
       "j8_vs_hdp_xargs8_rounds": rounds.ratio(cli["hdfutil_ls_a_j8"]["times_ms"], cli["hdp_xargs8"]["times_ms"]),
       "load": open("/proc/loadavg").read().split()[:3],
       "peak_ratio": peak[count] / peak[100]}
print("speedup over the hdp loop: %.1fx (default -j %d), %.2fx (-j 1); per file %.2f ms (loop), %.3f ms, %.3f ms" %
      (doc["speedup_default"], jobs, doc["speedup_j1"], loop / count, cli["hdfutil_ls_a"]["median_ms"] / count,
       cli["hdfutil_ls_a_j1"]["median_ms"] / count))
print("-j 1: %.2fx one hdp process over every file; -j 8: %.2fx xargs -P8 -n25 hdp" %
      (doc["j1_vs_hdp_one"], doc["j8_vs_hdp_xargs8"]))
for label, c in cli.items():
    if "page_faults" in c:
        print("%-18s %8d page faults %7d voluntary %6d involuntary context switches" %
              (label, c["page_faults"], c["voluntary_switches"], c["involuntary_switches"]))
print("parent peak memory: %d KiB on 100 files, %d KiB on %d files (%.3fx)" %
      (peak[100], peak[count], count, doc["peak_ratio"]))
if out:
    json.dump(doc, open(out, "w"), indent=1)
EOF
