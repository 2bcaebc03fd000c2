#!/usr/bin/env bash
# tools/vork.exe under wine beyond "run": files written through a temporary
# file replace an existing file of that name (Windows' rename refuses
# that), a converted LAS file runs as the LAS file does, and the map
# command, not built for Windows, fails saying so. Swath files merged and
# tiled (vork run --merge, vork tile) with the survey options.
#   run_program_tools.sh BUILD_DIR SHARED_DIR
set -u
build_dir=$(cd "$1" && pwd) || exit 1
shared_dir=$2
. "$(dirname "$0")/wine_env.sh" "$build_dir"
wine_ready || exit 1
vork="$build_dir/tools/vork.exe"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cd "$tmp"
failed=0
expect() {   # description, then the command; the command must succeed
    local what=$1
    shift
    if "$@" >"$tmp/out" 2>"$tmp/err"; then
        echo "ok   $what"
    else
        echo "FAIL $what: $(head -3 "$tmp/err")"
        failed=1
    fi
}

expect "synth writes a survey" wine_run "$vork" synth --length 200 --quiet survey
cp survey/survey.bin first.bin
expect "synth again replaces it" wine_run "$vork" synth --length 200 --quiet survey
expect "the same bytes" cmp first.bin survey/survey.bin
# host.exe exits with main_vork's result, 1 when the run completed.
run_host() { wine_run "$build_dir/host.exe" "$@"; [ $? -eq 1 ]; }
expect "the host runs the survey" run_host survey/joblist r_host.txt g_host.txt 2 5 0.5
expect "vork run on it" wine_run "$vork" run --quiet survey/joblist r_exe.txt g_exe.txt
expect "the program and the DLL agree (report)" cmp r_host.txt r_exe.txt
expect "the program and the DLL agree (grid)" cmp g_host.txt g_exe.txt

# The checkpoints' test: its table replaces an earlier one, and one thread
# writes the bytes every core writes.
expect "synth writes checkpoints" wine_run "$vork" synth --length 200 --checkpoints 30 --quiet checked
expect "vork check on them" wine_run "$vork" check --quiet --checkpoints checked/checkpoints.csv \
    --csv cp_all.csv checked/survey.bin
expect "vork check on one thread, replacing a table" wine_run "$vork" check --quiet --threads 1 \
    --checkpoints checked/checkpoints.csv --csv cp_all.csv checked/survey.bin
expect "vork check on every core" wine_run "$vork" check --quiet --checkpoints checked/checkpoints.csv \
    --csv cp_cores.csv checked/survey.bin
expect "the same table" cmp cp_all.csv cp_cores.csv

# Swath files as one survey, with the survey options, and tiles that
# replace the tiles of an earlier call.
expect "synth writes LAS swath files" wine_run "$vork" synth --length 200 --las --split --quiet swaths
expect "synth writes the LAS survey in one file" wine_run "$vork" synth --length 200 --las --quiet whole
survey_options=(--quiet --returns last --max-slope 20 --recover-flightlines 10)
expect "vork run --merge on the swath files" wine_run "$vork" run "${survey_options[@]}" --merge \
    --report r_merged.txt --grid g_merged.txt swaths/line_1.las swaths/line_2.las swaths/line_3.las swaths/line_4.las
expect "vork run on the one file" wine_run "$vork" run "${survey_options[@]}" \
    --report r_whole.txt --grid g_whole.txt whole/survey.las
expect "merged swath files print what the one file prints (report)" cmp r_merged.txt r_whole.txt
expect "merged swath files print what the one file prints (grid)" cmp g_merged.txt g_whole.txt
expect "vork tile cuts the swath files" wine_run "$vork" tile --quiet --size 200 -o tiles swaths/line_1.las \
    swaths/line_2.las swaths/line_3.las swaths/line_4.las
cp tiles/joblist first_joblist
expect "vork tile again replaces the tiles" wine_run "$vork" tile --quiet --size 200 -o tiles swaths/line_1.las \
    swaths/line_2.las swaths/line_3.las swaths/line_4.las
expect "the same job list" cmp first_joblist tiles/joblist
expect "vork run on the tiles" wine_run "$vork" run --quiet tiles/joblist r_tiles.txt g_tiles.txt

if [ -f "$shared_dir/data/sample_c.las" ]; then
    las="$shared_dir/data/sample_c.las"
    expect "convert a LAS file" wine_run "$vork" convert "$las" c.bin
    expect "convert again replaces it" wine_run "$vork" convert "$las" c.bin
    expect "vork run on the LAS file" wine_run "$vork" run --quiet --report r_las.txt --grid g_las.txt "$las"
    expect "vork run on the converted file" wine_run "$vork" run --quiet --report r_bin.txt --grid g_bin.txt c.bin
    expect "both give one report" cmp r_las.txt r_bin.txt
    expect "info on it" wine_run "$vork" info c.bin
else
    echo "skip the LAS steps: no shared data at $shared_dir"
fi

if wine_run "$vork" map g_exe.txt --cell-size 5 -o map.png >/dev/null 2>"$tmp/err"; then
    echo "FAIL vork map succeeded without a map drawing"
    failed=1
elif grep -q "cannot draw maps" "$tmp/err"; then
    echo "ok   vork map says it is not built: $(cat "$tmp/err")"
else
    echo "FAIL vork map: $(cat "$tmp/err")"
    failed=1
fi
exit $failed
