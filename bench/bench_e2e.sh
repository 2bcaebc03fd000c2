#!/usr/bin/env bash
# End-to-end benchmark: synthetic surveys of 1, 10 and 30 million points at
# 8 points per square metre in four flightlines, each timed as a whole
# "vork run" (wall time and peak memory, median of several runs), progress
# lines sent to /dev/null.
#
#   bash bench/bench_e2e.sh [RUNS] [SIZES...]     e.g. bench/bench_e2e.sh 3 1000000
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-3}
shift || true
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(1000000 10000000 30000000)
source bench/common.sh
bash scripts/deps.sh
bench_build release vork_cli
bench_work_dir

printf "%12s %10s %12s %14s %12s %10s\n" points "file MB" "wall s" "points/s" "peak MB" "peak/file"
for n in "${sizes[@]}"; do
    dir=$work/survey_$n
    "$vork" synth --points "$n" --density 8 --lines 4 --single "$dir" >/dev/null
    file_bytes=$(stat -c %s "$dir"/*.bin | awk '{s+=$1} END {print s}')
    read -r wall peak_kb < <(time_runs "$runs" "$vork" run "$dir/joblist" "$work/report.txt" "$work/grid.txt" \
                             --classes 2 --cell-size 5 --dz-limit 0.5)
    awk -v n="$n" -v fb="$file_bytes" -v w="$wall" -v p="$peak_kb" 'BEGIN {
        printf "%12d %10.1f %12.2f %14.0f %12.1f %10.2f\n", n, fb/1e6, w, n/w, p*1024/1e6, p*1024/fb }'
    rm -rf "$dir"
done
