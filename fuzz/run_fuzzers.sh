#!/usr/bin/env bash
# Builds the fuzz targets with the "fuzz" preset (clang, libFuzzer,
# AddressSanitizer + UndefinedBehaviorSanitizer), writes their seed corpora
# and runs every target for a bounded time. Fails when any target reports a
# crash, a leak, a sanitizer error, a timeout or an excessive allocation.
#
# Each target is one process on one CPU: at most as many run at once as this
# process may use CPUs (its affinity mask, bounded by a cgroup's CPU quota),
# so none is starved by another. The LAZ target takes a larger share of the
# time, as each of its inputs decodes chunks of tens of kilobytes.
#
# Usage: fuzz/run_fuzzers.sh [seconds per target]     (default: $FUZZ_SECONDS or 60)
#        fuzz/run_fuzzers.sh --plan [seconds]          prints the plan and stops
# Environment:
#   FUZZ_SECONDS    time per target when no argument is given
#   FUZZ_LAZ_SHARE  the LAZ target's time in those units (default 4)
#   FUZZ_BUDGET     wall seconds all the fuzzing may take; a plan that would
#                   take longer runs each target for less (default 900 when
#                   the time per target is the default, else no limit)
#   FUZZ_PARALLEL   targets run at the same time (default: the usable CPUs)
#   FUZZ_BUILD_DIR  build directory (default: the preset's build/fuzz)
#   FUZZ_TARGETS    space-separated subset of the targets
# The corpus grows in <build>/corpus/<target> and is kept between runs;
# reproducers of failures are written to <build>/artifacts/.
set -euo pipefail
cd "$(dirname "$0")/.."

plan_only=0
if [ "${1:-}" = --plan ]; then
    plan_only=1
    shift
fi
seconds="${1:-${FUZZ_SECONDS:-60}}"
laz_share="${FUZZ_LAZ_SHARE:-4}"
# A time asked for is kept unless a budget is asked for too.
if [ -n "${1:-${FUZZ_SECONDS:-}}" ]; then budget="${FUZZ_BUDGET:-0}"; else budget="${FUZZ_BUDGET:-900}"; fi
build="${FUZZ_BUILD_DIR:-build/fuzz}"
targets=(${FUZZ_TARGETS:-fuzz_job_list fuzz_point_file fuzz_las fuzz_run fuzz_laz fuzz_checkpoints})

# The CPUs this process may use: its affinity mask's (nproc, without the
# OpenMP variables it would also heed), fewer where the CPU quota of its
# cgroup (v2 cpu.max up the hierarchy, or the v1 cpu controller) allows less.
usable_cpus() {
    local n quota period dir cpus path
    n=$(env -u OMP_NUM_THREADS -u OMP_THREAD_LIMIT nproc)
    path=$(sed -n 's/^0:://p' /proc/self/cgroup 2>/dev/null || true)
    if [ -n "$path" ]; then
        dir=/sys/fs/cgroup${path%/}
        while :; do
            if [ -r "$dir/cpu.max" ] && read -r quota period <"$dir/cpu.max" && [ "$quota" != max ] &&
                [ "${period:-0}" -gt 0 ] && [ "$quota" -gt 0 ]; then
                cpus=$(( (quota + period - 1) / period ))
                [ "$cpus" -lt "$n" ] && n=$cpus
            fi
            [ "$dir" = /sys/fs/cgroup ] || [ -z "$dir" ] && break
            dir=${dir%/*}
            [ -n "$dir" ] || dir=/sys/fs/cgroup
        done
    fi
    for dir in /sys/fs/cgroup/cpu /sys/fs/cgroup/cpu,cpuacct; do
        if [ -r "$dir/cpu.cfs_quota_us" ] && [ -r "$dir/cpu.cfs_period_us" ]; then
            quota=$(cat "$dir/cpu.cfs_quota_us")
            period=$(cat "$dir/cpu.cfs_period_us")
            if [ "$quota" -gt 0 ] && [ "$period" -gt 0 ]; then
                cpus=$(( (quota + period - 1) / period ))
                [ "$cpus" -lt "$n" ] && n=$cpus
            fi
        fi
    done
    [ "$n" -ge 1 ] || n=1
    echo "$n"
}

cpus=${FUZZ_CPUS:-$(usable_cpus)}
parallel="${FUZZ_PARALLEL:-$cpus}"
[ "$parallel" -le "${#targets[@]}" ] || parallel=${#targets[@]}
[ "$parallel" -ge 1 ] || parallel=1

share_of() { if [ "$1" = fuzz_laz ]; then echo "$laz_share"; else echo 1; fi; }

# Longest first, each to the slot that frees first: the wall time of the
# plan is the latest slot's end.
ordered=()
for target in "${targets[@]}"; do [ "$target" = fuzz_laz ] && ordered+=("$target"); done
for target in "${targets[@]}"; do [ "$target" = fuzz_laz ] || ordered+=("$target"); done
plan_wall() {  # UNIT_SECONDS -> wall seconds
    local ends=() slot best t
    for ((slot = 0; slot < parallel; ++slot)); do ends+=(0); done
    for t in "${ordered[@]}"; do
        best=0
        for ((slot = 1; slot < parallel; ++slot)); do [ "${ends[$slot]}" -lt "${ends[$best]}" ] && best=$slot; done
        ends[$best]=$(( ends[best] + $1 * $(share_of "$t") ))
    done
    printf "%s\n" "${ends[@]}" | sort -n | tail -n 1
}
wall=$(plan_wall "$seconds")
if [ "$budget" -gt 0 ] && [ "$wall" -gt "$budget" ]; then
    seconds=$(( seconds * budget / wall ))
    [ "$seconds" -ge 10 ] || seconds=10
    wall=$(plan_wall "$seconds")
fi
echo "fuzzing: ${#targets[@]} targets on $cpus usable CPU(s), $parallel at a time;" \
     "$seconds s each (fuzz_laz $((seconds * laz_share)) s); about $wall s in all"
[ "$plan_only" = 0 ] || exit 0

cmake --preset fuzz -B "$build" >/dev/null
cmake --build "$build" --target fuzz_all -j "$cpus"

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
    "$build/fuzz/$target" -max_total_time=$((seconds * $(share_of "$target"))) -max_len="$max_len" -timeout=30 \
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
declare -A running=()  # pid -> target
wait_for_one() {
    local pid status=0
    wait -n -p pid "${!running[@]}" || status=$?
    if [ "$status" != 0 ]; then
        echo "FAILED: ${running[$pid]} (log: $build/logs/${running[$pid]}.log)"
        grep -E 'ERROR|runtime error|SUMMARY|artifact' "$build/logs/${running[$pid]}.log" | head -n 20 || true
        failed=1
    fi
    unset "running[$pid]"
}
for target in "${ordered[@]}"; do
    [ "${#running[@]}" -lt "$parallel" ] || wait_for_one
    run_target "$target" &
    running[$!]=$target
done
while [ "${#running[@]}" -gt 0 ]; do wait_for_one; done

# A sanitizer report that did not stop the fuzzer still fails the run.
for target in "${targets[@]}"; do
    if grep -qE 'ERROR: (AddressSanitizer|LeakSanitizer|libFuzzer)|runtime error:' "$build/logs/$target.log"; then
        echo "FAILED: $target reported an error (log: $build/logs/$target.log)"
        failed=1
    fi
    summarise "$target"
done
exit "$failed"
