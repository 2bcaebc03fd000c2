#!/usr/bin/env bash
# Checkpoint benchmark: a synthetic survey (100 million points by default,
# 8 points per square metre, one point file) with checkpoints surveyed on
# its ground, tested by "vork check" with 100 and 1000 checkpoints, beside
# the same reading pass with one checkpoint outside the survey (the load
# alone: every point read and sorted into no square). Prints wall time and
# peak memory of each (median of RUNS), and the share of the survey the
# squares that hold checkpoints keep.
#
#   bash bench/bench_check.sh [RUNS] [POINTS] [CHECKPOINTS...]
# Needs about 25 bytes of disk per point.
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-3}
points=${2:-100000000}
shift 2 || shift $# || true
counts=("$@")
[ ${#counts[@]} -gt 0 ] || counts=(100 1000)
source bench/common.sh
bash scripts/deps.sh
bench_build release vork_cli
bench_work_dir

time_check() {  # CHECKPOINT_FILE -> "wall peak_kb"
    time_runs "$runs" "$vork" check --quiet --checkpoints "$1" "$work/survey/survey.bin"
}

max=0
for c in "${counts[@]}"; do [ "$c" -gt "$max" ] && max=$c; done
[ -f "$work/survey/checkpoints.csv" ] && [ "$(($(wc -l < "$work/survey/checkpoints.csv") - 1))" -ge "$max" ] ||
    "$vork" synth --quiet --points "$points" --density 8 --lines 4 --checkpoints "$max" "$work/survey"
bytes=$(stat -c %s "$work/survey/survey.bin")
printf "id,x,y,z\nfar,-100000,-100000,0\n" > "$work/none.csv"
printf "survey: %d points, %.0f MB\n" "$points" "$((bytes / 1000000))"
printf "%12s %10s %10s %12s\n" checkpoints "wall s" "peak MB" "points/s"
read -r wall peak < <(time_check "$work/none.csv")
awk -v w="$wall" -v p="$peak" -v n="$points" 'BEGIN {printf "%12s %10.2f %10.1f %12.0f\n", "0 (load)", w, p / 1024, n / w}'
for c in "${counts[@]}"; do
    head -n $((c + 1)) "$work/survey/checkpoints.csv" > "$work/cp_$c.csv"
    read -r wall peak < <(time_check "$work/cp_$c.csv")
    awk -v c="$c" -v w="$wall" -v p="$peak" -v n="$points" 'BEGIN {printf "%12d %10.2f %10.1f %12.0f\n", c, w, p / 1024, n / w}'
done
