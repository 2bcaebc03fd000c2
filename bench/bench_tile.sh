#!/usr/bin/env bash
# Tiling benchmark: synthetic surveys of 10, 40 and 100 million points at 8
# points per square metre in four swath files (one per flightline), each cut
# into 1 km tiles by "vork tile" (wall time and peak memory, median of
# several runs). Peak memory stays flat: it is set by the record buffers
# (--buffer, 1 Mi points by default), not by the survey.
#
#   bash bench/bench_tile.sh [RUNS] [SIZES...]     e.g. bench/bench_tile.sh 1 10000000
# Needs about 50 bytes of disk per point (inputs and tiles).
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-3}
shift || true
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(10000000 40000000 100000000)
source bench/common.sh
bash scripts/deps.sh
bench_build release vork_cli
bench_work_dir

printf "%12s %10s %8s %12s %14s %10s\n" points "input MB" tiles "wall s" "points/s" "peak MB"
for n in "${sizes[@]}"; do
    dir=$work/survey_$n
    "$vork" synth --quiet --points "$n" --density 8 --lines 4 --split "$dir"
    input_bytes=$(stat -c %s "$dir"/*.bin | awk '{s+=$1} END {print s}')
    walls=() peaks=()
    for ((r = 0; r < runs; ++r)); do
        rm -rf "$work/tiles"
        out=$( { /usr/bin/time -f "%e %M" "$vork" tile --quiet --size 1000 -o "$work/tiles" "$dir"/*.bin; } 2>&1 )
        walls+=("$(echo "$out" | tail -1 | cut -d' ' -f1)")
        peaks+=("$(echo "$out" | tail -1 | cut -d' ' -f2)")
    done
    tiles=$(grep -c . "$work/tiles/joblist")
    wall=$(median_of "${walls[@]}")
    peak=$(median_of "${peaks[@]}")
    awk -v n="$n" -v b="$input_bytes" -v t="$tiles" -v w="$wall" -v p="$peak" \
        'BEGIN {printf "%12d %10.0f %8d %12.2f %14.0f %10.1f\n", n, b / 1e6, t, w, n / w, p / 1024}'
    rm -rf "$dir" "$work/tiles"
done
