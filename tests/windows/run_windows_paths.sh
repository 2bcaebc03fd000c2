#!/usr/bin/env bash
# A job list and paths in Windows form through host.exe and vork.dll under
# wine, where drive Z: is the Linux root: a job list with CR LF line ends
# naming its point files by drive letter and backslashes, by a relative
# path with backslashes and by forward slashes; report and grid paths with a
# drive letter, backslashes and a space. The run must give the outputs of
# the case with plain paths, its progress lines naming the paths as given.
#   run_windows_paths.sh BUILD_DIR CONFORMANCE_DIR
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
mkdir -p "$tmp/work/data" "$tmp/out dir"
cp "$case_dir/g1.bin" "$case_dir/g2.bin" "$tmp/work/data/"
windows_tmp="Z:${tmp//\//\\}"
g1="$windows_tmp\\work\\data\\g1.bin"
missing='data\missing.bin'
g2="Z:$tmp/work/data/g2.bin"
printf 'B %s\r\nB %s\r\nB %s\r\n' "$g1" "$missing" "$g2" >"$tmp/work/joblist"
report="$windows_tmp\\out dir\\report.out"
grid='..\out dir\grid.out'
(cd "$tmp/work" && wine_run "$build_dir/host.exe" "$windows_tmp\\work\\joblist" "$report" "$grid" 2 5 0.5 \
    >"$tmp/stdout.out" 2>"$tmp/stderr.out")
status=$?

failed=0
check() {   # expected actual label
    if ! cmp -s "$1" "$2"; then
        echo "DIFF $3: $(cmp "$1" "$2" 2>&1 | head -1)"
        diff "$1" "$2" | head -8 | sed 's/^/    /'
        failed=1
    fi
}
crlf() { perl -pe 's/\n/\r\n/'; }
crlf <"$case_dir/report.txt" >"$tmp/report.expected"
crlf <"$case_dir/grid.txt" >"$tmp/grid.expected"
# The progress lines name the paths as the job list gives them.
G1=$g1 MISSING=$missing G2=$g2 perl -pe '
    s/^File g1\.bin$/File $ENV{G1}/; s/^File g2\.bin$/File $ENV{G2}/;
    s/^(Can.t find binary file )missing\.bin$/$1$ENV{MISSING}/' "$case_dir/stdout.txt" | crlf >"$tmp/stdout.expected"
check "$tmp/report.expected" "$tmp/out dir/report.out" report
check "$tmp/grid.expected" "$tmp/out dir/grid.out" grid
check "$tmp/stdout.expected" "$tmp/stdout.out" stdout
if [ "$status" != 1 ]; then
    echo "DIFF status: host returned $status, expected 1: $(cat "$tmp/stderr.out")"
    failed=1
fi
[ $failed -eq 0 ] && echo "ok   Windows paths: $g1, $missing, $g2; report $report, grid $grid"
exit $failed
