#!/usr/bin/env bash
# Calls of main_vork one after the other in one host process are
# independent: host.exe --times 3 on an end-to-end case leaves the case's
# report and grid (each call empties them first) and prints the case's
# progress lines three times. Then a failing call (a point file that is
# cut short) between good ones leaves the next call unaffected.
#   run_repeated_calls.sh BUILD_DIR CONFORMANCE_DIR
set -u
build_dir=$(cd "$1" && pwd) || exit 1
case_dir="$2/run_missing_between"
. "$(dirname "$0")/wine_env.sh" "$build_dir"
if [ ! -d "$case_dir" ]; then
    echo "SKIP: no conformance case at $case_dir"
    exit 0
fi
wine_ready || exit 1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cp -a "$case_dir"/. "$tmp"/
chmod -R u+w "$tmp"
crlf() { perl -pe 's/\n/\r\n/' "$@"; }
failed=0
check() {   # expected actual label
    if ! cmp -s "$1" "$2"; then
        echo "DIFF $3: $(cmp "$1" "$2" 2>&1 | head -1)"
        failed=1
    fi
}
cd "$tmp"
wine_run "$build_dir/host.exe" --times 3 joblist report.out grid.out 2 5 0.5 >stdout.out 2>stderr.out
status=$?
[ $status -eq 1 ] || { echo "DIFF status: $status, expected 1: $(cat stderr.out)"; failed=1; }
crlf report.txt >report.expected
crlf grid.txt >grid.expected
crlf stdout.txt stdout.txt stdout.txt >stdout.expected
check report.expected report.out report
check grid.expected grid.out grid
check stdout.expected stdout.out "stdout of three calls"

# A point file cut inside its records fails its run; the next run of the
# good job list in the same process is whole again.
head -c 1000 g2.bin >short.bin
echo "B g1.bin B short.bin" >joblist.short
wine_run "$build_dir/host.exe" joblist.short report.out grid.out 2 5 0.5 >/dev/null 2>stderr.out
[ $? -eq 0 ] || { echo "DIFF: a cut point file did not fail the run"; failed=1; }
[ -s report.out ] && { echo "DIFF: a failed run left a report"; failed=1; }
wine_run "$build_dir/host.exe" --times 2 joblist report.out grid.out 2 5 0.5 >/dev/null 2>&1
[ $? -eq 1 ] || { echo "DIFF: the good job list failed after a failed run"; failed=1; }
check report.expected report.out "report after a failed run"
check grid.expected grid.out "grid after a failed run"
[ $failed -eq 0 ] && echo "ok   repeated calls in one process are independent"
exit $failed
