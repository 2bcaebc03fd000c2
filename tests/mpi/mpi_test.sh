#!/usr/bin/env bash
# Usage: mpi_test.sh VORK_MPI VORK SHARED_DIR [MPIRUN]
# vork-mpi on three ranks of one machine against vork run: every shared
# conformance case and a generated survey of several point files give the
# same report, grid file, progress lines and exit status (also for point
# files of no records and the other kinds of entry); a rank that fails
# fails the run with its reason after the progress lines one run prints,
# and a rank that dies ends the run with a failure; neither leaves a report.
set -u
vork_mpi=$(realpath "$1")
vork=$(realpath "$2")
shared=$3
export OMPI_ALLOW_RUN_AS_ROOT=1 OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1
# One machine, more ranks than cores allowed; no network probing beyond it.
export OMPI_MCA_btl=self,vader OMPI_MCA_rmaps_base_oversubscribe=1
mpi=("${4:-mpirun}" --oversubscribe -np 3)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail=0
note() { echo "FAIL: $*"; fail=1; }

# 1. Conformance cases.
if [ -f "$shared/conformance/run_case.sh" ]; then
    for case_dir in "$shared"/conformance/*/; do
        if ! out=$(bash "$shared/conformance/run_case.sh" "$case_dir" "${mpi[@]}" "$vork_mpi" run 2>&1); then
            note "case $(basename "$case_dir"): $out"
        fi
    done
else
    echo "no conformance cases at $shared/conformance: skipped"
fi

# 2. A generated survey: one file of four flightlines, a missing entry, one
# file per flightline of a second area, and a third area.
cd "$tmp"
"$vork" synth --quiet --lines 3 --swath 120 --length 300 --cross --seed 1 a >/dev/null || note "synth a"
"$vork" synth --quiet --lines 3 --swath 120 --length 300 --cross --seed 2 --split --first-line 11 \
    --origin 1000,0 b >/dev/null || note "synth b"
"$vork" synth --quiet --lines 2 --swath 120 --length 200 --seed 3 --origin 2000,0 c >/dev/null || note "synth c"
{ cat a/joblist; echo "B missing.bin"; cat b/joblist c/joblist; } > joblist
args=(--classes 2,6 --cell-size 5 --dz-limit 0.5)
"$vork" run joblist report.one grid.one "${args[@]}" --threads 1 >stdout.one 2>/dev/null
status_one=$?
"${mpi[@]}" "$vork_mpi" run joblist report.mpi grid.mpi "${args[@]}" --threads 2 >stdout.mpi 2>stderr.mpi
status_mpi=$?
[ "$status_one" = 3 ] || note "the survey run gave $status_one, expected 3 (one file missing)"
[ "$status_mpi" = "$status_one" ] || note "vork-mpi gave $status_mpi, vork run $status_one: $(head -5 stderr.mpi)"
cmp -s report.one report.mpi || note "survey: the reports differ"
cmp -s grid.one grid.mpi || note "survey: the grid files differ"
cmp -s stdout.one stdout.mpi || note "survey: the progress lines differ"
[ "$(wc -l <grid.one)" -gt 100 ] || note "survey: too few grid lines to show anything"
# With no room to hold partials ahead, entries go out in job-list order:
# the same bytes.
"${mpi[@]}" "$vork_mpi" run joblist report.mpi grid.mpi "${args[@]}" --threads 1 --hold-mb 0 >stdout.mpi 2>/dev/null
cmp -s report.one report.mpi && cmp -s grid.one grid.mpi && cmp -s stdout.one stdout.mpi ||
    note "survey with --hold-mb 0: the outputs differ"

# 3. A rank whose point file cannot be loaded: the run fails with its
# reason, the report is empty, the grid file holds what one run left and
# the progress lines are those of one run, up to the failure.
head -c 3000 a/survey.bin > broken.bin
{ cat a/joblist b/joblist; echo "B broken.bin"; cat c/joblist; } > joblist.broken
"$vork" run joblist.broken report.one grid.one "${args[@]}" >stdout.one 2>&1
"${mpi[@]}" "$vork_mpi" run joblist.broken report.mpi grid.mpi "${args[@]}" >stdout.mpi 2>stderr.mpi
status=$?
grep -v "^vork: " stdout.one > stdout.one.lines
cmp -s stdout.one.lines stdout.mpi || note "a failing rank: the progress lines differ from those of one run"
[ "$status" = 1 ] || note "a failing rank: exit $status, expected 1"
grep -q "broken.bin" stderr.mpi || note "a failing rank: the reason does not name the file: $(head -3 stderr.mpi)"
[ -f report.mpi ] && [ ! -s report.mpi ] || note "a failing rank: the report is not empty"
cmp -s grid.one grid.mpi || note "a failing rank: the grid file differs from that of one run"

# 4. Entries of every kind: point files of no records (between two files,
# first, last, the only one; LAS and LAZ too), too few points for a square,
# passed over, one square and many, as one run gives them.
no_records() {   # a point-file header of 0 records at 100 units per metre
    { head -c 20 /dev/zero; printf '\x64\x00\x00\x00'; head -c 24 /dev/zero; printf '\x01\x00\x00\x00'
      head -c 4 /dev/zero; } > "$1"
}
no_records none.bin
head -c $((56 + 5 * 24)) a/survey.bin > few.bin
printf '\x05\x00\x00\x00' | dd of=few.bin bs=1 seek=16 conv=notrunc 2>/dev/null
laz="$shared/data/laz"
kinds=("none.bin" "a/survey.bin none.bin b/line_11.bin" "none.bin few.bin missing.bin none.bin"
       "b/line_12.bin none.bin")
[ -f "$laz/no-points-1.3.laz" ] && kinds+=("$laz/no-points-1.3.las c/survey.bin $laz/no-points-1.3.laz")
for kind in "${kinds[@]}"; do
    for entry in $kind; do echo "B $entry"; done > joblist.kind
    "$vork" run joblist.kind report.one grid.one "${args[@]}" >stdout.one 2>stderr.one
    status_one=$?
    "${mpi[@]}" "$vork_mpi" run joblist.kind report.mpi grid.mpi "${args[@]}" --threads 1 >stdout.mpi 2>stderr.mpi
    status_mpi=$?
    [ "$status_mpi" = "$status_one" ] || note "entries $kind: vork-mpi gave $status_mpi, vork run $status_one: $(head -3 stderr.mpi)"
    cmp -s report.one report.mpi && cmp -s grid.one grid.mpi && cmp -s stdout.one stdout.mpi ||
        note "entries $kind: the outputs differ from those of one run"
done

# 5. A rank that dies: the run fails and leaves an empty report.
echo "stale" > report.mpi
VORK_MPI_TEST_KILL_RANK=2 timeout 120 "${mpi[@]}" -x VORK_MPI_TEST_KILL_RANK "$vork_mpi" run joblist report.mpi \
    grid.mpi "${args[@]}" >/dev/null 2>stderr.mpi
status=$?
[ "$status" != 0 ] && [ "$status" != 3 ] || note "a killed rank: exit $status, expected a failure"
[ -f report.mpi ] && [ ! -s report.mpi ] || note "a killed rank: the report is not empty"
grep -qi "rank 2" stderr.mpi || note "a killed rank: no reason names it: $(head -5 stderr.mpi)"

# 5. Outputs that name inputs: with three ranks the job list was overwritten
# by the report and a listed point file emptied as the grid. On one rank and
# on three, rank 0 refuses both before any rank starts, touching nothing; a
# second job on the same grid file is refused while the first holds it.
cp joblist joblist.kept
cp a/survey.bin survey.kept
for np in 1 3; do
    one=("${4:-mpirun}" --oversubscribe -np "$np")
    "${one[@]}" "$vork_mpi" run joblist joblist grid.mpi "${args[@]}" >/dev/null 2>stderr.mpi
    status=$?
    [ "$status" = 1 ] || note "$np ranks, report = job list: exit $status, expected 1"
    grep -q "would overwrite the job list" stderr.mpi || note "$np ranks, report = job list: $(head -3 stderr.mpi)"
    cmp -s joblist joblist.kept || { note "$np ranks: the job list was overwritten"; cp joblist.kept joblist; }
    "${one[@]}" "$vork_mpi" run joblist report.mpi a/survey.bin "${args[@]}" >/dev/null 2>stderr.mpi
    status=$?
    [ "$status" = 1 ] || note "$np ranks, grid = point file: exit $status, expected 1"
    grep -q "would overwrite the point file" stderr.mpi || note "$np ranks, grid = point file: $(head -3 stderr.mpi)"
    cmp -s a/survey.bin survey.kept || { note "$np ranks: the point file was emptied"; cp survey.kept a/survey.bin; }
done
echo "old report" > report.other
# Another job's lock on the grid file (flock(1) takes the same lock a run
# takes) while this one starts.
: > grid.shared
flock -x grid.shared "${mpi[@]}" "$vork_mpi" run joblist report.other grid.shared "${args[@]}" >/dev/null 2>stderr.mpi
status=$?
[ "$status" = 1 ] || note "a grid file in use: exit $status, expected 1"
grep -q "grid file grid.shared is in use by another run" stderr.mpi || note "a grid file in use: $(head -3 stderr.mpi)"
[ "$(cat report.other)" = "old report" ] || note "a grid file in use: the report was touched"

# A usage error says what was expected and touches nothing.
"${mpi[@]}" "$vork_mpi" run joblist report.other >/dev/null 2>stderr.mpi
status=$?
[ "$status" = 2 ] || note "two paths: exit $status, expected 2"
grep -q "expected JOBLIST REPORT GRID, got 2 arguments" stderr.mpi || note "two paths: $(head -3 stderr.mpi)"
[ "$(cat report.other)" = "old report" ] || note "two paths: the report was touched"

[ "$fail" = 0 ] && echo "vork-mpi: all checks passed"
exit "$fail"
