#!/usr/bin/env bash
# Thread scaling of a whole "vork run" against the machine's ceiling. One
# synthetic survey per point count (8 points per square metre, four
# flightlines, one point file) is run at each thread count, and beside it the
# ceiling: as many separate one-thread runs at once as there are threads,
# which share the machine's cores, caches and memory bandwidth but nothing
# of one process. Repetitions are interleaved (one thread, then per thread
# count the threaded run and the ceiling batch), so that a machine whose load
# changes weighs on both sides alike; every figure is a median over the
# repetitions. Progress lines go to /dev/null. Every run's report and grid
# file, the ceiling's included, must be the bytes of the one-thread run.
#
#   bash bench/bench_threads.sh [RUNS] [POINTS[,POINTS...]] [THREADS...]
#   e.g. bench/bench_threads.sh 3 10000000,30000000 1 2 4 8 14
#
# Columns: wall (median), speed-up over one thread, the ceiling's speed-up
# (T one-thread runs in the mean wall of one of them: T x one / mean), the
# ratio of the two (per repetition, then the median), and the threaded run's
# peak resident memory against the size of the point file.
# VORK_BASELINE=/path/to/other/vork adds that program's one-thread time.
# VORK_PROGRAM=/path/to/vork measures that program instead of this tree's.
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-3}
point_counts=${2:-10000000,30000000}
shift 2 || shift $# || true
counts=("$@")
[ ${#counts[@]} -gt 0 ] || counts=(1 2 4 8 14)
source bench/common.sh
if [ -n "${VORK_PROGRAM:-}" ]; then
    vork=$VORK_PROGRAM
else
    bench_build release vork_cli
fi
bench_work_dir

# one_run PROGRAM THREADS OUT: "wall-seconds peak-KB" of one run, outputs in
# OUT.*. The wall is taken to the microsecond around the run (time's own
# is in hundredths, a few per cent of a 14-thread run of 10 M points).
one_run() {
    local program=$1 threads=$2 out=$3 start end peak
    local args=("$dir/joblist" "$out.report" "$out.grid" --classes 2 --cell-size 5 --dz-limit 0.5)
    [ "$threads" = "-" ] || args+=(--threads "$threads")
    start=$EPOCHREALTIME
    peak=$({ /usr/bin/time -f "%M" "$program" run "${args[@]}" >/dev/null; } 2>&1 | tail -1)
    end=$EPOCHREALTIME
    awk -v s="$start" -v e="$end" -v p="$peak" 'BEGIN { printf "%.4f %s\n", e - s, p }'
}

# ceiling_batch T: the mean wall of T one-thread runs started at once.
ceiling_batch() {
    local t=$1 i
    for ((i = 0; i < t; ++i)); do
        one_run "$vork" 1 "$work/c$i" >"$work/c$i.time" &
    done
    wait
    for ((i = 0; i < t; ++i)); do cut -d' ' -f1 "$work/c$i.time"; done | awk '{s += $1} END {print s / NR}'
}

# same_bytes OUT: 1 when OUT.report and OUT.grid are those of the one-thread run.
same_bytes() { cmp -s "$1.report" "$work/one.report" && cmp -s "$1.grid" "$work/one.grid"; }

bench_survey() {
    local points=$1 r n i
    dir=$work/survey_$points
    [ -f "$dir/joblist" ] || "$vork" synth --points "$points" --density 8 --lines 4 --single "$dir" >/dev/null
    local file_kb
    file_kb=$(stat -c %s "$dir"/*.bin | awk '{s+=$1} END {print s / 1024}')
    echo "survey: $points points, $(echo "$file_kb" | awk '{printf "%.1f MB", $1 * 1024 / 1e6}'), load average $(cut -d' ' -f1 /proc/loadavg)"
    if [ -n "${VORK_BASELINE:-}" ]; then
        local base
        base=$(for ((r = 0; r < runs; ++r)); do one_run "$VORK_BASELINE" - "$work/base" | cut -d' ' -f1; done | median)
        printf "%-10s %8s s %10.0f points/s\n" baseline "$base" "$(echo "$points / $base" | bc -l)"
    fi
    declare -A walls ceilings ratios peaks differ
    local ones=()
    for ((r = 0; r < runs; ++r)); do
        read -r wall peak < <(one_run "$vork" 1 "$work/one")
        ones+=("$wall")
        for n in "${counts[@]}"; do
            read -r wall peak < <(one_run "$vork" "$n" "$work/t$n")
            same_bytes "$work/t$n" || differ[$n]=1
            local mean
            mean=$(ceiling_batch "$n")
            for ((i = 0; i < n; ++i)); do same_bytes "$work/c$i" || differ[$n]=1; done
            walls[$n]+="$wall "
            peaks[$n]+="$peak "
            ceilings[$n]+="$mean "
            ratios[$n]+="$(echo "$mean / ($n * $wall)" | bc -l) "
        done
    done
    local one
    one=$(printf "%s\n" "${ones[@]}" | median)
    printf "%8s %9s %9s %9s %7s %9s  %s\n" threads "wall s" speed-up ceiling ratio "peak/file" bytes
    for n in "${counts[@]}"; do
        local wall ceiling ratio peak
        wall=$(printf "%s\n" ${walls[$n]} | median)
        ceiling=$(printf "%s\n" ${ceilings[$n]} | median)
        ratio=$(printf "%s\n" ${ratios[$n]} | median)
        peak=$(printf "%s\n" ${peaks[$n]} | median)
        awk -v n="$n" -v w="$wall" -v one="$one" -v c="$ceiling" -v ratio="$ratio" -v peak="$peak" \
            -v file="$file_kb" -v same="${differ[$n]:+DIFFERENT}" 'BEGIN {
            printf "%8d %9.3f %8.2fx %8.2fx %7.3f %9.2f  %s\n", n, w, one / w, n * one / c, ratio, peak / file,
                   same == "" ? "same" : same }'
    done
    echo "load average at the end $(cut -d' ' -f1 /proc/loadavg)"
}

IFS=, read -r -a surveys <<<"$point_counts"
for points in "${surveys[@]}"; do bench_survey "$points"; done
