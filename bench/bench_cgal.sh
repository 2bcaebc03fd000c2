#!/usr/bin/env bash
# vork on one core against the same comparison built on CGAL's 2-D Delaunay
# triangulation (bench/cgal_baseline), on two surveys of the same size (10
# million points by default, 8 points per square metre and flightline, four
# flightlines in one point file): the survey of "vork synth" (hills,
# buildings, trees, a lake) and that of bench/swath_survey.cpp (bare
# sine-wave ground, four swaths with 30 % side overlap scanned zig-zag with
# jitter). Both programs are pinned to one CPU and run in turn, run after
# run, so that a load coming and going on the machine falls on both; wall
# time is the median of the runs. Prints, per survey, points per second of
# each, the ratio vork/baseline, and both programs' observation counts and
# global RMS: the two triangulations follow different rules, so these are
# close, not equal.
#
#   bash bench/bench_cgal.sh [RUNS] [POINTS]
# CGAL (Debian's libcgal-dev) is installed here when missing; vork's own
# build never needs it. BENCH_CPU picks the CPU, BENCH_DIR keeps the
# surveys for another run.
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/common.sh
runs=${1:-3}
points=${2:-10000000}

missing=()
for package in libcgal-dev libgmp-dev libmpfr-dev; do
    dpkg -s "$package" >/dev/null 2>&1 || missing+=("$package")
done
if [ ${#missing[@]} -gt 0 ]; then
    sudo=""
    [ "$(id -u)" = 0 ] || sudo=sudo
    $sudo apt-get install -y "${missing[@]}" >/dev/null ||
        { $sudo apt-get update >/dev/null && $sudo apt-get install -y "${missing[@]}" >/dev/null; }
fi

# Release is vork's release preset's build type: the same -O level and
# NDEBUG (which also turns off CGAL's assertions); the project adds vork's
# floating-point flags.
cmake -S bench/cgal_baseline -B build/cgal_baseline -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/cgal_baseline -j "${VORK_JOBS:-6}" >/dev/null
bench_build release vork_cli vork_swath_survey
swath_survey=$release/bench/vork_swath_survey
baseline=$PWD/build/cgal_baseline/cgal_baseline
bench_work_dir
cpu=${BENCH_CPU:-$(($(nproc) - 1))}

# Points the files of survey directory $1 hold (a lake's gap leaves out
# some of the target): record_count, offset 16 of each header.
held_points() {
    local held=0 file
    for file in "$1"/*.bin; do held=$((held + $(od -An -t d4 -j 16 -N 4 "$file"))); done
    echo "$held"
}

# run_once DIR OUT PROGRAM ARGS...: the wall seconds of one run on the CPU,
# its outputs left in OUT.report and OUT.grid.
run_once() {
    local dir=$1 out=$2 both
    shift 2
    both=$(time_runs 1 taskset -c "$cpu" "$@" "$dir/joblist" "$out.report" "$out.grid" \
        --classes 2 --cell-size 5 --dz-limit 0.5) || return 1
    echo "${both%% *}"
}

# measure NAME DIR: vork and the baseline in turn, RUNS times, then the table.
measure() {
    local name=$1 dir=$2 vork_walls=() base_walls=() r held
    held=$(held_points "$dir")
    echo "survey $name: $held points, $(stat -c %s "$dir"/*.bin | awk '{s+=$1} END {printf "%.1f MB", s/1e6}'), CPU $cpu, load average $(cut -d' ' -f1 /proc/loadavg)"
    for ((r = 0; r < runs; ++r)); do
        vork_walls+=("$(run_once "$dir" "$work/vork" "$vork" run --threads 1)")
        base_walls+=("$(run_once "$dir" "$work/base" "$baseline")")
    done
    local vork_wall base_wall vork_obs vork_rms base_obs base_rms
    vork_wall=$(median_of "${vork_walls[@]}")
    base_wall=$(median_of "${base_walls[@]}")
    # vork's report prints the RMS to the millimetre; its summary has it whole.
    "$vork" run "$dir/joblist" "$work/vork.report" "$work/vork.grid" --classes 2 --cell-size 5 --dz-limit 0.5 \
        --threads 1 --quiet --summary "$work/vork.json" >/dev/null
    vork_obs=$(grep -A4 '"global"' "$work/vork.json" | awk -F'[:,]' '/"observations"/ {print $2 + 0}')
    vork_rms=$(grep -A4 '"global"' "$work/vork.json" | awk -F'[:,]' '/"rms_m"/ {print $2 + 0}')
    read -r base_obs base_rms < <(awk '/^global/ {print $3, $7}' "$work/base.report")

    printf "%-14s %8s %14s %14s %10s %10s\n" program "wall s" "points/s" observations "RMS m" "grid lines"
    awk -v w="$vork_wall" -v p="$held" -v o="$vork_obs" -v r="$vork_rms" -v g="$(wc -l <"$work/vork.grid")" \
        'BEGIN { printf "%-14s %8.2f %14.0f %14d %10.6f %10d\n", "vork", w, p / w, o, r, g }'
    awk -v w="$base_wall" -v p="$held" -v o="$base_obs" -v r="$base_rms" -v g="$(wc -l <"$work/base.grid")" \
        'BEGIN { printf "%-14s %8.2f %14.0f %14d %10.6f %10d\n", "cgal baseline", w, p / w, o, r, g }'
    awk -v v="$vork_wall" -v b="$base_wall" 'BEGIN { printf "vork/baseline: %.2fx\n", b / v }'
}

synth_dir=$work/survey_$points
swath_dir=$work/swaths_$points
[ -f "$synth_dir/joblist" ] || "$vork" synth --points "$points" --density 8 --lines 4 --single "$synth_dir" >/dev/null
[ -f "$swath_dir/joblist" ] || "$swath_survey" "$swath_dir" "$points" >/dev/null
measure synth "$synth_dir"
echo
measure swaths "$swath_dir"
