#!/usr/bin/env bash
# Loading one point file into the square grid: time and peak memory through
# a sorted copy (the former way) and in passes over the file straight into
# the squares (the loader's way: each pass over ranges of the file on one
# thread and on every core), on synthetic surveys (10 and 100
# million points by default; one point file each, 8 points per square
# metre, four flightlines).
#
#   bash bench/bench_load.sh [SIZES...]     e.g. bench/bench_load.sh 10000000
set -euo pipefail
cd "$(dirname "$0")/.."
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(10000000 100000000)
source bench/common.sh
bench_build release vork_cli vork_bench_load
load=$release/bench/vork_bench_load
bench_work_dir

printf "%-10s %7s %12s %12s %10s %14s %8s %8s\n" way threads points "file bytes" "load s" "peak bytes" "B/point" peak/file
for n in "${sizes[@]}"; do
    dir=$work/survey_$n
    "$vork" synth --points "$n" --density 8 --lines 4 --single "$dir" >/dev/null
    file=$(ls "$dir"/*.bin | head -1)
    cat "$file" >/dev/null  # into the page cache, so every way reads it from memory
    printf "%-10s %7s " copy 1
    "$load" "$file" copy 1
    for threads in 1 "$(nproc)"; do
        printf "%-10s %7s " ranges "$threads"
        "$load" "$file" passes "$threads"
    done
    rm -rf "$dir"
done
