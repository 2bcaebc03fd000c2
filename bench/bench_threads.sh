#!/usr/bin/env bash
# Thread scaling of a whole "vork run": one synthetic survey (10 million
# points by default, 8 points per square metre, four flightlines, one point
# file) run at each thread count, wall time the median of several runs,
# progress lines to /dev/null. Every run's report and grid file must be the
# bytes of the one-thread run.
#
#   bash bench/bench_threads.sh [RUNS] [POINTS] [THREADS...]
#   e.g. bench/bench_threads.sh 3 10000000 1 2 4 8 14
# VORK_BASELINE=/path/to/other/vork adds that program's one-thread time.
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-3}
points=${2:-10000000}
shift 2 || shift $# || true
counts=("$@")
[ ${#counts[@]} -gt 0 ] || counts=(1 2 4 8 14)
source bench/common.sh
bench_build release vork_cli
bench_work_dir
dir=$work/survey_$points
[ -f "$dir/joblist" ] || "$vork" synth --points "$points" --density 8 --lines 4 --single "$dir" >/dev/null

# time_run PROGRAM THREADS OUT: median wall seconds, outputs left in OUT.*
time_run() {
    local program=$1 threads=$2 out=$3
    local args=("$dir/joblist" "$out.report" "$out.grid" --classes 2 --cell-size 5 --dz-limit 0.5)
    [ "$threads" = "-" ] || args+=(--threads "$threads")
    time_wall "$runs" "$program" run "${args[@]}"
}

echo "survey: $points points, $(stat -c %s "$dir"/*.bin | awk '{s+=$1} END {printf "%.1f MB", s/1e6}'), load average $(cut -d' ' -f1 /proc/loadavg)"
if [ -n "${VORK_BASELINE:-}" ]; then
    base=$(time_run "$VORK_BASELINE" - "$work/base")
    printf "%-10s %8s s %10.0f points/s\n" baseline "$base" "$(echo "$points / $base" | bc -l)"
fi
printf "%8s %10s %14s %10s %12s %s\n" threads "wall s" "points/s" speed-up "per thread" bytes
one=""
for n in "${counts[@]}"; do
    wall=$(time_run "$vork" "$n" "$work/t$n")
    [ -n "$one" ] || one=$wall
    same=same
    if [ "$n" != "${counts[0]}" ]; then
        cmp -s "$work/t$n.report" "$work/t${counts[0]}.report" && cmp -s "$work/t$n.grid" "$work/t${counts[0]}.grid" ||
            same=DIFFERENT
    fi
    awk -v n="$n" -v w="$wall" -v one="$one" -v p="$points" -v same="$same" 'BEGIN {
        printf "%8d %10.2f %14.0f %9.2fx %11.2f  %s\n", n, w, p / w, one / w, one / w / n, same }'
done
