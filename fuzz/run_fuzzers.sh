#!/usr/bin/env bash
# Builds the fuzz targets with the "fuzz" preset (clang, libFuzzer,
# AddressSanitizer + UndefinedBehaviorSanitizer), writes their seed corpora
# and runs every target for a bounded time. Fails when any target reports a
# crash, a leak, a sanitizer error, a timeout or an excessive allocation.
#
# Usage: fuzz/run_fuzzers.sh [seconds per target]     (default: $FUZZ_SECONDS or 60)
# Environment:
#   FUZZ_SECONDS   time per target when no argument is given
#   FUZZ_PARALLEL  targets run at the same time, one core each (default 4)
#   FUZZ_BUILD_DIR build directory (default: the preset's build/fuzz)
#   FUZZ_TARGETS   space-separated subset of the targets
# The corpus grows in <build>/corpus/<target> and is kept between runs;
# reproducers of failures are written to <build>/artifacts/.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds="${1:-${FUZZ_SECONDS:-60}}"
parallel="${FUZZ_PARALLEL:-4}"
build="${FUZZ_BUILD_DIR:-build/fuzz}"
targets=(${FUZZ_TARGETS:-fuzz_job_list fuzz_point_file fuzz_las fuzz_run fuzz_laz fuzz_checkpoints})

cmake --preset fuzz -B "$build" >/dev/null
cmake --build "$build" --target fuzz_all -j "$parallel"

rm -rf "$build/seeds"
"$build/fuzz/fuzz_seeds" "$build/seeds"
# The LAZ target starts from the shared LAZ files (read where they lie, never
# kept in the repository); without them it starts from nothing.
mkdir -p "$build/seeds/fuzz_laz"
shared_laz="${VORK_SHARED_DIR:-../shared}/data/laz"
if [ -d "$shared_laz" ]; then
    for f in "$shared_laz"/*.laz; do cp "$f" "$build/seeds/fuzz_laz/"; done
else
    echo "note: $shared_laz not found; fuzz_laz starts without seeds"
fi
mkdir -p "$build/artifacts" "$build/logs"

export ASAN_OPTIONS="detect_leaks=1:allocator_may_return_null=0:${ASAN_OPTIONS:-}"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:${UBSAN_OPTIONS:-}"

run_target() {
    local target="$1"
    local extra=()
    local max_len=8192
    [ "$target" = fuzz_job_list ] && extra+=("-dict=fuzz/job_list.dict")
    # A LAZ chunk is tens of kilobytes: shorter inputs would never reach the
    # chunk table of the seeds.
    [ "$target" = fuzz_laz ] && max_len=262144
    mkdir -p "$build/corpus/$target"
    # A legitimate run allocates a few tens of MB at most (sub-area matrices of
    # a 100 m square at 5 cm cells); anything near a gigabyte is a fault.
    "$build/fuzz/$target" -max_total_time="$seconds" -max_len="$max_len" -timeout=30 \
        -rss_limit_mb=2048 -malloc_limit_mb=1024 -print_final_stats=1 \
        -artifact_prefix="$build/artifacts/$target-" "${extra[@]}" \
        "$build/corpus/$target" "$build/seeds/$target" >"$build/logs/$target.log" 2>&1
}

# Summary of one log: the last coverage line and the execution counts.
summarise() {
    local log="$build/logs/$1.log"
    local cov execs rate
    cov=$(grep -E '^#[0-9]+.*cov:' "$log" | tail -n 1 | sed -E 's/.*(cov: [0-9]+ ft: [0-9]+ corp: [^ ]+).*/\1/' || true)
    execs=$(grep -E '^stat::number_of_executed_units:' "$log" | awk '{print $2}' || true)
    rate=$(grep -E '^stat::average_exec_per_sec:' "$log" | awk '{print $2}' || true)
    printf '%-16s %s, %s executions, %s exec/s\n' "$1" "${cov:-no coverage line}" "${execs:-?}" "${rate:-?}"
}

failed=0
pids=()
names=()
wait_for() {
    local i="$1"
    if ! wait "${pids[$i]}"; then
        echo "FAILED: ${names[$i]} (log: $build/logs/${names[$i]}.log)"
        grep -E 'ERROR|runtime error|SUMMARY|artifact' "$build/logs/${names[$i]}.log" | head -n 20 || true
        failed=1
    fi
}
for target in "${targets[@]}"; do
    run_target "$target" &
    pids+=($!)
    names+=("$target")
    if [ "${#pids[@]}" -ge "$parallel" ]; then
        wait_for 0
        pids=("${pids[@]:1}")
        names=("${names[@]:1}")
    fi
done
for i in "${!pids[@]}"; do wait_for "$i"; done

# A sanitizer report that did not stop the fuzzer still fails the run.
for target in "${targets[@]}"; do
    if grep -qE 'ERROR: (AddressSanitizer|LeakSanitizer|libFuzzer)|runtime error:' "$build/logs/$target.log"; then
        echo "FAILED: $target reported an error (log: $build/logs/$target.log)"
        failed=1
    fi
    summarise "$target"
done
exit "$failed"
