#!/usr/bin/env bash
# Runs every end-to-end case under wine and compares the outputs with the
# case's expected files, each "\n" of them turned into CR LF: the report and
# grid files are text files written in text mode, and the progress lines
# reach standard output the same way.
#   run_conformance.sh BUILD_DIR CONFORMANCE_DIR [host|vork_run|program]
# host (the default): host.exe calls main_vork in vork.dll; the program's
# exit status of a case maps to main_vork's result: 0 (done) and 3 (done,
# point files passed over) are 1, 1 (failed) is 0.
# vork_run: host.exe calls vork_run, its progress lines coming through the
# callback; the outcome is 1 for status 0, 3 for 3 and 0 for 1.
# program: tools/vork.exe run, with the case's options and exit status.
set -u
build_dir=$(cd "$1" && pwd) || exit 1
cases_dir=$2
mode=${3:-host}
. "$(dirname "$0")/wine_env.sh" "$build_dir"
host="$build_dir/host.exe"
program="$build_dir/tools/vork.exe"
if [ ! -d "$cases_dir" ]; then
    echo "SKIP: no conformance cases at $cases_dir (they live beside the clone)"
    exit 0
fi
wine_ready || exit 1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

to_crlf() { perl -pe 's/\n/\r\n/' "$1"; }

# Sets classes, cell and dz from a case's args (the program's options).
parse_args() {
    classes=2 cell=5 dz=0.5
    set -- $(cat "$1")
    while [ $# -gt 0 ]; do
        local opt=$1 value
        case $opt in
            --*=*) value=${opt#*=}; opt=${opt%%=*}; shift ;;
            *) value=${2-}; shift 2 || shift ;;
        esac
        case $opt in
            --classes) classes=$value ;;
            --cell-size) cell=$value ;;
            --dz-limit) dz=$value ;;
            *) echo "unsupported option $opt"; return 1 ;;
        esac
    done
    classes=${classes//\"/}
}

compare() {   # expected actual label
    local exp=$1 act=$2 label=$3
    if [ ! -e "$exp" ]; then
        [ -e "$act" ] && { echo "DIFF $label: created $(basename "$act"), expected none"; return 1; }
        return 0
    fi
    [ -e "$act" ] || { echo "DIFF $label: missing $(basename "$act")"; return 1; }
    to_crlf "$exp" >"$tmp/expected"
    if ! cmp -s "$tmp/expected" "$act"; then
        echo "DIFF $label: $(cmp "$tmp/expected" "$act" 2>&1 | head -1)"
        diff <(od -c "$tmp/expected") <(od -c "$act") | head -8 | sed 's/^/    /'
        return 1
    fi
}

# Runs one case in $work; sets status and want (the expected status), or
# returns 1 when the case has no form for this mode.
run_program_case() {
    eval "set -- $(cat "$case_dir/args")"
    (cd "$work" && wine_run "$program" run joblist report.out grid.out "$@" \
        >"$work/stdout.out" 2>"$work/stderr.out")
    status=$?
    want=$expected_status
}
run_host_case() {
    local host_options=()
    [ "$mode" = vork_run ] && host_options=(--vork-run)
    case $mode:$expected_status in
        host:0|host:3|vork_run:0) want=1 ;;
        vork_run:3) want=3 ;;
        *:1) want=0 ;;
        *) echo "skip $name: status $expected_status is a usage error of the program, not a run"; return 1 ;;
    esac
    parse_args "$case_dir/args" || { echo "FAIL $name: its options have no main_vork form"; failed=1; return 1; }
    (cd "$work" && wine_run "$host" "${host_options[@]}" joblist report.out grid.out "$classes" "$cell" "$dz" \
        >"$work/stdout.out" 2>"$work/stderr.out")
    status=$?
}

failed=0
ran=0
for case_dir in "$cases_dir"/*/; do
    name=$(basename "$case_dir")
    [ -f "$case_dir/args" ] || continue
    expected_status=$(cat "$case_dir/status")
    work="$tmp/$name"
    cp -a "$case_dir" "$work"
    chmod -R u+w "$work"
    rm -f "$work/report.out" "$work/grid.out"
    case $mode in
        program) run_program_case || continue ;;
        *) run_host_case || continue ;;
    esac
    ok=1
    compare "$case_dir/report.txt" "$work/report.out" report || ok=0
    compare "$case_dir/grid.txt" "$work/grid.out" grid || ok=0
    compare "$case_dir/stdout.txt" "$work/stdout.out" stdout || ok=0
    if [ "$status" != "$want" ]; then
        echo "DIFF status: $mode returned $status, expected $want"
        ok=0
    fi
    ran=$((ran + 1))
    if [ $ok -eq 1 ]; then
        echo "ok   $name"
    else
        [ -s "$work/stderr.out" ] && echo "    stderr: $(head -3 "$work/stderr.out")"
        echo "FAIL $name"
        failed=1
    fi
done
[ $ran -gt 0 ] || { echo "FAIL: no case ran"; exit 1; }
exit $failed
