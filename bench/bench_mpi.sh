#!/usr/bin/env bash
# vork-mpi on one machine against the single process: one synthetic survey
# of several point files (AREAS areas of four overlapping flightlines, one
# point file each, POINTS points in all) run by "vork run" on 1 and on
# THREADS threads, and by "mpirun -np 3 vork-mpi" (rank 0 commits, two
# ranks compute on THREADS/2 threads each); wall time the median of RUNS
# runs. Every run's report and grid file must be the bytes of the
# one-thread run. Also the size of a partial of the whole job list per
# input point and per measured difference.
#
#   bash bench/bench_mpi.sh [RUNS] [POINTS] [AREAS] [THREADS]
#   e.g. bench/bench_mpi.sh 3 6000000 6 6
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-3}
points=${2:-6000000}
areas=${3:-6}
threads=${4:-6}
export OMPI_ALLOW_RUN_AS_ROOT=1 OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1 OMPI_MCA_btl=self,vader
source bench/common.sh
bench_build release vork_cli vork_mpi
vork_mpi=$release/tools/vork-mpi
bench_work_dir
dir=$work/survey_${points}_$areas
if [ ! -f "$dir/joblist" ]; then
    mkdir -p "$dir"
    : >"$dir/joblist.tmp"
    for ((a = 0; a < areas; ++a)); do
        # Areas of different sizes, so that largest-first hand-out matters.
        share=$(( points * (a + 1) * 2 / (areas * (areas + 1)) ))
        "$vork" synth --quiet --points "$share" --density 8 --lines 4 --seed $((a + 1)) \
            --origin $((a * 2000)),0 "$dir/area$a" >/dev/null
        cat "$dir/area$a/joblist" >>"$dir/joblist.tmp"
    done
    mv "$dir/joblist.tmp" "$dir/joblist"
fi
args=(--classes 2 --cell-size 5 --dz-limit 0.5)

# time_cmd OUT COMMAND...: median wall seconds; outputs in OUT.report, OUT.grid
time_cmd() {
    local out=$1 walls=() r
    shift
    for ((r = 0; r < runs; ++r)); do
        /usr/bin/time -f "%e" -o "$work/wall" "$@" "$dir/joblist" "$out.report" "$out.grid" "${args[@]}" \
            >/dev/null 2>&1 || true
        walls+=("$(tail -1 "$work/wall")")
    done
    median_of "${walls[@]}"
}

total_points=0
for f in "$dir"/area*/survey.bin; do
    total_points=$((total_points + $("$vork" info "$f" | awk '$1 == "points" {print $2}')))
done
echo "survey: $areas point files, $total_points points, $(cat "$dir"/area*/survey.bin | wc -c | awk '{printf "%.1f MB", $1/1e6}'), load average $(cut -d' ' -f1 /proc/loadavg)"
half=$(( threads / 2 > 0 ? threads / 2 : 1 ))
one=$(time_cmd "$work/one" "$vork" run --threads 1)
many=$(time_cmd "$work/many" "$vork" run --threads "$threads")
mpi=$(time_cmd "$work/mpi" mpirun --oversubscribe -np 3 "$vork_mpi" run --threads "$half")
same() { cmp -s "$1.report" "$work/one.report" && cmp -s "$1.grid" "$work/one.grid" && echo same || echo DIFFERENT; }
printf "%-34s %8s %9s  %s\n" run "wall s" speed-up bytes
awk -v w="$one" 'BEGIN {printf "%-34s %8.2f %8.2fx  %s\n", "vork run, 1 thread", w, 1, "reference"}'
awk -v w="$many" -v one="$one" -v t="$threads" -v s="$(same "$work/many")" \
    'BEGIN {printf "%-34s %8.2f %8.2fx  %s\n", "vork run, " t " threads", w, one / w, s}'
awk -v w="$mpi" -v one="$one" -v t="$half" -v s="$(same "$work/mpi")" \
    'BEGIN {printf "%-34s %8.2f %8.2fx  %s\n", "vork-mpi, 3 ranks (2 x " t " threads)", w, one / w, s}'

"$vork" run --partial "$work/whole.vpr" --threads "$threads" --quiet "${args[@]}" "$dir/joblist"
bytes=$(stat -c %s "$work/whole.vpr")
observations=$(awk '/bservations/ {for (i=1;i<=NF;i++) if ($i ~ /^[0-9]+$/) {print $i; exit}}' "$work/one.report")
awk -v b="$bytes" -v p="$total_points" -v o="${observations:-0}" 'BEGIN {
    printf "partial of the whole list: %.1f MB, %.1f bytes per input point", b / 1e6, b / p
    if (o > 0) printf ", %.1f bytes per accepted difference", b / o
    printf "\n" }'
