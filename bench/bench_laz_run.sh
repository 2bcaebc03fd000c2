#!/usr/bin/env bash
# A whole "vork run" on a LAZ survey against the same run on its plain LAS
# twin, at each thread count: two surveys of about 20 million points made
# by vork_laz_survey from shared LAZ files (faceraster.laz, point format 3,
# two flightlines, tiled side by side; extra-byte-blocks-f8.laz, layered
# point format 8, tiles overlapping as flightlines), each decompressed to its
# twin by "vork convert". Runs of the LAZ file and of its twin alternate so
# that a changing load on the machine falls on both; wall time and CPU time
# (user + system, which a loaded machine changes less) are the medians of
# RUNS runs; every report and grid must equal the twin's byte for byte.
# Each survey is also timed tiled, the form large deliveries come in: the
# same points in TILES files (8 by default, consecutive rows of tiles) named
# by a job list, against the job list of their twins; there the run's
# read-ahead decodes the next file while the current one's squares are
# compared.
#
#   bash bench/bench_laz_run.sh [RUNS] [POINTS] [THREADS...]
#   e.g. bench/bench_laz_run.sh 5 20000000 1 2 4 8 14
# VORK_RUN_ARGS adds options to every run (e.g. "--plain-paths 64"), TILES
# the number of files of the tiled form (0: no tiled form), VORK the tool to
# time (another build's, e.g. one kept from before a change).
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-5}
points=${2:-20000000}
shift 2 || shift $# || true
counts=("$@")
[ ${#counts[@]} -gt 0 ] || counts=(1 2 4 8 14)
cmake --preset release >/dev/null
cmake --build --preset release -j "${VORK_JOBS:-4}" --target vork_cli vork_laz_survey >/dev/null
vork=${VORK:-$PWD/build/release/tools/vork}
survey=$PWD/build/release/bench/vork_laz_survey
shared=$PWD/../shared/data/laz
work=${BENCH_DIR:-$(mktemp -d)}
trap '[ -z "${BENCH_DIR:-}" ] && rm -rf "$work"' EXIT
read -r -a extra <<< "${VORK_RUN_ARGS:-}"
tiles=${TILES:-8}

median() { sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

make_survey() {  # NAME SHARED_FILE [overlap]
    local name=$1 from=$2 how=${3:-}
    [ -f "$work/$name.laz" ] || "$survey" "$shared/$from" "$work/$name.laz" "$points" $how >/dev/null
    [ -f "$work/$name.las" ] || "$vork" convert "$work/$name.laz" "$work/$name.las" >/dev/null
    [ "$tiles" -gt 0 ] || return 0
    # The tiled form: NAME-tiles-1.laz ... and their twins, with job lists.
    [ -f "$work/$name-tiles-1.laz" ] ||
        "$survey" "$shared/$from" "$work/$name-tiles.laz" "$points" $how files "$tiles" >/dev/null
    : > "$work/$name-tiles.laz.jobs"
    : > "$work/$name-tiles.las.jobs"
    for laz in "$work/$name"-tiles-*.laz; do
        [ -f "${laz%.laz}.las" ] || "$vork" convert "$laz" "${laz%.laz}.las" >/dev/null
        echo "B $laz" >> "$work/$name-tiles.laz.jobs"
        echo "B ${laz%.laz}.las" >> "$work/$name-tiles.las.jobs"
    done
}

one_run() {  # FILE THREADS OUT: wall and CPU seconds (a job list ends in .jobs)
    local options=(--quiet --classes 2 --cell-size 5 --dz-limit 0.5 --threads "$2" "${extra[@]}")
    local args=(--report "$3.report" --grid "$3.grid" "${options[@]}" "$1")
    [[ $1 == *.jobs ]] && args=("$1" "$3.report" "$3.grid" "${options[@]}")
    { /usr/bin/time -f "%e %U %S" "$vork" run "${args[@]}" >/dev/null; } 2>&1 | tail -1 |
        awk '{ printf "%s %.2f\n", $1, $2 + $3 }'
}

make_survey face faceraster.laz
make_survey f8 extra-byte-blocks-f8.laz overlap
forms=(face f8)
[ "$tiles" -gt 0 ] && forms+=(face-tiles f8-tiles)
printf "%-10s %7s %10s %10s %7s %10s %10s %7s\n" survey threads "LAZ s" "LAS s" ratio "LAZ cpu" "LAS cpu" ratio
for name in "${forms[@]}"; do
    laz_in=$work/$name.laz las_in=$work/$name.las
    [[ $name == *-tiles ]] && laz_in=$work/$name.laz.jobs las_in=$work/$name.las.jobs
    cat "$work/$name"*.laz "$work/$name"*.las >/dev/null  # all in the page cache
    for threads in "${counts[@]}"; do
        laz=() las=() laz_cpu=() las_cpu=()
        for ((r = 0; r < runs; ++r)); do
            read -r wall cpu <<< "$(one_run "$laz_in" "$threads" "$work/laz")"
            laz+=("$wall") laz_cpu+=("$cpu")
            read -r wall cpu <<< "$(one_run "$las_in" "$threads" "$work/las")"
            las+=("$wall") las_cpu+=("$cpu")
            cmp -s "$work/laz.report" "$work/las.report" && cmp -s "$work/laz.grid" "$work/las.grid" ||
                { echo "$name at $threads threads: the LAZ run's outputs differ from the twin's" >&2; exit 1; }
        done
        a=$(printf "%s\n" "${laz[@]}" | median)
        b=$(printf "%s\n" "${las[@]}" | median)
        c=$(printf "%s\n" "${laz_cpu[@]}" | median)
        d=$(printf "%s\n" "${las_cpu[@]}" | median)
        awk -v n="$name" -v t="$threads" -v a="$a" -v b="$b" -v c="$c" -v d="$d" \
            'BEGIN { printf "%-10s %7d %10.2f %10.2f %7.3f %10.2f %10.2f %7.3f\n", n, t, a, b, a / b, c, d, c / d }'
    done
done
