#!/usr/bin/env bash
# Files over 2 GiB through host.exe and vork.dll under wine: the 32-bit
# build must take sizes and positions in 64 bits. The files are sparse, so
# they cost no disk space and the run reads only the bytes it needs.
#  - a point file followed by unread bytes up to 2 GiB + 1000 and 4 GiB + 1000
#    bytes: the loader checks the record count against the file's size;
#  - a LAS file whose point data begin 2 GiB + 1 MiB into the file.
# Each run must give the report and grid of the same points in a small file.
#   run_large_files.sh BUILD_DIR SHARED_DIR
set -u
build_dir=$(cd "$1" && pwd) || exit 1
shared_dir=$2
. "$(dirname "$0")/wine_env.sh" "$build_dir"
host="$build_dir/host.exe"
point_file="$shared_dir/conformance/las_sample_c_c2_cs5_dz0.5/sample_c.bin"
las_file="$shared_dir/data/sample_c.las"
if [ ! -f "$point_file" ] || [ ! -f "$las_file" ]; then
    echo "SKIP: no shared data at $shared_dir"
    exit 0
fi
wine_ready || exit 1
tmp=$(mktemp -d "$build_dir/large.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
failed=0

# run_host NAME FILE: runs one file through the DLL into $tmp/NAME.*
run_host() {
    echo "B $2" >"$tmp/$1.joblist"
    (cd "$tmp" && wine_run "$host" "$1.joblist" "$1.report" "$1.grid" 2 5 0.5 >"$1.stdout" 2>"$1.stderr")
    echo $? >"$tmp/$1.status"
}

# same_run NAME REFERENCE: NAME's outputs equal REFERENCE's (the File line
# names the other file).
same_run() {
    local ok=1 part
    for part in report grid status; do
        if ! cmp -s "$tmp/$2.$part" "$tmp/$1.$part"; then
            echo "DIFF $1 $part: $(cmp "$tmp/$2.$part" "$tmp/$1.$part" 2>&1 | head -1)"
            head -3 "$tmp/$1.$part" | sed 's/^/    /'
            ok=0
        fi
    done
    if ! diff -q <(sed 1d "$tmp/$2.stdout") <(sed 1d "$tmp/$1.stdout") >/dev/null; then
        echo "DIFF $1 stdout"
        ok=0
    fi
    [ "$(cat "$tmp/$1.status")" = 1 ] || { echo "    $1: $(cat "$tmp/$1.stderr")"; ok=0; }
    if [ $ok -eq 1 ]; then echo "ok   $1 ($(stat -c %s "$tmp/$3") bytes)"; else failed=1; fi
}

cp "$point_file" "$tmp/small.bin"
run_host small small.bin
[ "$(cat "$tmp/small.status")" = 1 ] || {
    echo "FAIL: the small point file does not run (status $(cat "$tmp/small.status")): $(cat "$tmp/small.stderr")"
    exit 1
}
for size in $((2**31 + 1000)) $((2**32 + 1000)); do
    cp "$point_file" "$tmp/big$size.bin"
    truncate -s "$size" "$tmp/big$size.bin"
    run_host "big$size" "big$size.bin"
    same_run "big$size" small "big$size.bin"
    rm -f "$tmp/big$size.bin"
done

# The LAS file with its 227-byte header, its point data offset (bytes 96 to
# 99, little-endian) moved to 2^31 + 2^20 and the points copied there.
cp "$las_file" "$tmp/small.las"
run_host small_las small.las
[ "$(cat "$tmp/small_las.status")" = 1 ] || {
    echo "FAIL: the small LAS file does not run (status $(cat "$tmp/small_las.status")): $(cat "$tmp/small_las.stderr")"
    echo "    its standard output: $(head -c 2000 "$tmp/small_las.stdout")"
    exit 1
}
offset=$(od -An -tu4 -j96 -N4 "$las_file" | tr -d ' ')
new_offset=$((2**31 + 2**20))
head -c "$offset" "$las_file" >"$tmp/big.las"
printf "$(printf '\\%03o\\%03o\\%03o\\%03o' $((new_offset & 255)) $((new_offset >> 8 & 255)) \
    $((new_offset >> 16 & 255)) $((new_offset >> 24 & 255)))" |
    dd of="$tmp/big.las" bs=1 seek=96 conv=notrunc status=none
tail -c +"$((offset + 1))" "$las_file" |
    dd of="$tmp/big.las" bs=1M seek="$new_offset" oflag=seek_bytes conv=notrunc status=none
run_host big_las big.las
same_run big_las small_las big.las
exit $failed
