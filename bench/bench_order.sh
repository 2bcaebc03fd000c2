#!/usr/bin/env bash
# A whole "vork run" on one synthetic survey (2 million points by default, 8
# points per square metre, four flightlines, one point file) with its
# records in scan order, shuffled, sorted by x and y, and in octree order:
# wall time (median of RUNS runs) and its ratio to scan order, on THREADS
# threads (default 1). The orders build other (equally valid) TINs, so the
# reports differ in their last digits; only the times are compared.
#
#   bash bench/bench_order.sh [RUNS] [POINTS] [THREADS]
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-3}
points=${2:-2000000}
threads=${3:-1}
source bench/common.sh
bench_build release vork_cli vork_reorder_points
reorder=$release/bench/vork_reorder_points
bench_work_dir
dir=$work/survey_$points
[ -f "$dir/joblist" ] || "$vork" synth --points "$points" --density 8 --lines 4 --single "$dir" >/dev/null
for way in shuffled sorted octree; do
    [ -f "$dir/$way.bin" ] || "$reorder" "$dir/survey.bin" "$dir/$way.bin" "$way"
    echo "B $dir/$way.bin" >"$dir/$way.joblist"
done

time_run() {
    time_wall "$runs" "$vork" run "$1" "$work/out.report" "$work/out.grid" \
        --classes 2 --cell-size 5 --dz-limit 0.5 --threads "$threads"
}

echo "survey: $points points, $threads thread(s), load average $(cut -d' ' -f1 /proc/loadavg)"
printf "%-10s %8s %12s\n" order "wall s" "/ scan order"
scan=$(time_run "$dir/joblist")
printf "%-10s %8.2f %11.2fx\n" scan "$scan" 1
for way in shuffled sorted octree; do
    wall=$(time_run "$dir/$way.joblist")
    awk -v way="$way" -v w="$wall" -v s="$scan" 'BEGIN { printf "%-10s %8.2f %11.2fx\n", way, w, w / s }'
done
