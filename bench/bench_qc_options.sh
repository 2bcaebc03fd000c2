#!/usr/bin/env bash
# What each opt-in QC figure adds to a run: a synthetic survey of N points
# at 8 points per square metre in four flightlines, timed as a plain
# "vork run" and with --density, --precision and --line-bias each, on one
# thread and on four (median wall time of several runs); then the same
# survey as LAS files, plain and with --scan-angle-fit (which reads each
# record's scan angle through the selecting loader).
#
#   bash bench/bench_qc_options.sh [RUNS] [POINTS]     e.g. bench/bench_qc_options.sh 5 3000000
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-5}
points=${2:-3000000}
source bench/common.sh
bash scripts/deps.sh
bench_build release vork_cli
bench_work_dir

"$vork" synth --points "$points" --density 8 --lines 4 --single "$work/survey" >/dev/null
"$vork" synth --points "$points" --density 8 --lines 4 --single --las "$work/survey_las" >/dev/null
survey=$work/survey
time_run() {
    local threads=$1
    shift
    time_wall "$runs" "$vork" run "$survey/joblist" "$work/report.txt" "$work/grid.txt" \
        --classes 2 --cell-size 5 --dz-limit 0.5 --threads "$threads" --quiet "$@"
}

printf "%8s %-14s %10s %10s\n" threads option "wall s" "added"
for threads in 1 4; do
    plain=$(time_run "$threads")
    printf "%8d %-14s %10.2f %10s\n" "$threads" "(plain)" "$plain" "-"
    for option in --density --precision --line-bias; do
        wall=$(time_run "$threads" "$option")
        awk -v t="$threads" -v o="$option" -v w="$wall" -v p="$plain" \
            'BEGIN { printf "%8d %-14s %10.2f %9.1f%%\n", t, o, w, 100 * (w - p) / p }'
    done
done
survey=$work/survey_las
for threads in 1 4; do
    plain=$(time_run "$threads")
    printf "%8d %-14s %10.2f %10s\n" "$threads" "(plain, LAS)" "$plain" "-"
    wall=$(time_run "$threads" --scan-angle-fit)
    awk -v t="$threads" -v w="$wall" -v p="$plain" \
        'BEGIN { printf "%8d %-14s %10.2f %9.1f%%\n", t, "--scan-angle-fit", w, 100 * (w - p) / p }'
done
