# What the benchmark scripts share, sourced by each once it stands at the
# repository's root: the build of the programs a script times, its scratch
# folder, and the medians of repeated timings.
#
#   VORK_JOBS   compile jobs of the build (default 6)
#   BENCH_DIR   scratch folder kept after the run (default: a temporary one,
#               removed at the end), so a large survey is generated once

release=$PWD/build/release
vork=$release/tools/vork

# bench_build PRESET TARGET...: configures PRESET and builds the targets,
# quietly.
bench_build() {
    local preset=$1
    shift
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset" -j "${VORK_JOBS:-6}" --target "$@" >/dev/null
}

# Sets `work`: BENCH_DIR, or a fresh temporary folder removed on exit.
bench_work_dir() {
    work=${BENCH_DIR:-$(mktemp -d)}
    trap '[ -n "${BENCH_DIR:-}" ] || rm -rf "$work"' EXIT
}

# The median of the numbers on standard input, one a line (of an even
# count, the lower of the middle two).
median() { sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

# median_of NUMBER...: the median of the arguments.
median_of() { printf "%s\n" "$@" | median; }

# time_runs RUNS COMMAND...: runs COMMAND RUNS times in `work`'s scratch,
# its standard output discarded, and prints the median wall seconds and the
# median peak resident kilobytes ("12.34 56789"). A failed run stops the
# benchmark with what the command said on standard error.
time_runs() {
    local runs=$1 walls=() peaks=() r wall peak
    shift
    for ((r = 0; r < runs; ++r)); do
        if ! /usr/bin/time -f "%e %M" -o "$work/time.txt" "$@" >/dev/null 2>"$work/stderr.txt"; then
            echo "failed: $*" >&2
            cat "$work/stderr.txt" >&2
            return 1
        fi
        read -r wall peak < <(tail -n 1 "$work/time.txt")
        walls+=("$wall")
        peaks+=("$peak")
    done
    echo "$(median_of "${walls[@]}") $(median_of "${peaks[@]}")"
}

# time_wall RUNS COMMAND...: the median wall seconds of time_runs alone.
time_wall() {
    local both
    both=$(time_runs "$@") || return 1
    echo "${both%% *}"
}
