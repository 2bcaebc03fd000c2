#!/usr/bin/env bash
# A long campaign of the differential test: seeded hostile surveys, each run
# with every speed path switched to its straightforward path on one thread
# and with the speed paths at 1, 2, 3 and 8 threads (and the sparse sub-area
# form), every output byte compared. Processes take consecutive seed ranges;
# a differing survey is printed with its seed.
#
#   bash bench/hostile_campaign.sh [SURVEYS] [FIRST_SEED] [PROCESSES]
#   e.g. bash bench/hostile_campaign.sh 1000000 100001 8
set -euo pipefail
cd "$(dirname "$0")/.."
surveys=${1:-200000}
first=${2:-100001}
processes=${3:-$(nproc)}
source bench/common.sh
bench_build test vork_tests
tests=$PWD/build/test/tests/vork_tests
per=$(( (surveys + processes - 1) / processes ))
logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT
start=$(date +%s)
for ((p = 0; p < processes; p++)); do
    VORK_HOSTILE_SURVEYS=$per VORK_HOSTILE_FIRST_SEED=$((first + p * per)) \
        "$tests" --gtest_filter='Blocks/HostileSurveys.*' >"$logs/$p.log" 2>&1 &
done
failed=0
for ((p = 0; p < processes; p++)); do wait -n || failed=1; done
seconds=$(( $(date +%s) - start ))
grep -h "^seed " "$logs"/*.log || true
echo "surveys $((per * processes)) (seeds $first to $((first + per * processes - 1))), $processes processes, $seconds s"
[ $failed -eq 0 ] && echo "no survey differs" || { echo "DIFFERENCES FOUND"; exit 1; }
