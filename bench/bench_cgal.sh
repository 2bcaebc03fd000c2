#!/usr/bin/env bash
# vork on one core against the same comparison built on CGAL's 2-D Delaunay
# triangulation (bench/cgal_baseline): one synthetic survey (10 million
# points by default, 8 points per square metre, four flightlines, one point
# file), both programs pinned to one CPU, wall time the median of several
# runs. Prints points per second of each, the ratio vork/baseline, and both
# programs' observation counts and global RMS: the two triangulations follow
# different rules, so these are close, not equal.
#
#   bash bench/bench_cgal.sh [RUNS] [POINTS]
# CGAL (Debian's libcgal-dev) is installed here when missing; vork's own
# build never needs it.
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
bench_build release vork_cli
baseline=$PWD/build/cgal_baseline/cgal_baseline
bench_work_dir
dir=$work/survey_$points
[ -f "$dir/joblist" ] || "$vork" synth --points "$points" --density 8 --lines 4 --single "$dir" >/dev/null

# Points per second over the points the files hold (the lake's gap leaves
# out some of the target): record_count, offset 16 of each header.
held=0
for file in "$dir"/*.bin; do held=$((held + $(od -An -t d4 -j 16 -N 4 "$file"))); done
cpu=${BENCH_CPU:-$(($(nproc) - 1))}

# time_run OUT PROGRAM ARGS...: median wall seconds on one CPU, the last
# run's outputs left in OUT.report and OUT.grid.
time_run() {
    local out=$1
    shift
    time_wall "$runs" taskset -c "$cpu" "$@" "$dir/joblist" "$out.report" "$out.grid" \
        --classes 2 --cell-size 5 --dz-limit 0.5
}

echo "survey: $held points, $(stat -c %s "$dir"/*.bin | awk '{s+=$1} END {printf "%.1f MB", s/1e6}'), CPU $cpu, load average $(cut -d' ' -f1 /proc/loadavg)"
vork_wall=$(time_run "$work/vork" "$vork" run --threads 1)
base_wall=$(time_run "$work/base" "$baseline")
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
