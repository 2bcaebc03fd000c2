#!/usr/bin/env bash
# Compares print_check.exe under wine with the same program built for
# Linux with the system's C++ compiler (glibc), each "\n" a CR LF.
#   run_print_check.sh BUILD_DIR SOURCE
set -u
build_dir=$(cd "$1" && pwd) || exit 1
source=$2
. "$(dirname "$0")/wine_env.sh" "$build_dir"
wine_ready || exit 1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cxx=${CXX_NATIVE:-c++}
"$cxx" -std=c++20 -O2 -ffp-contract=off -o "$tmp/print_check" "$source" || {
    echo "FAIL: cannot build the Linux reference with $cxx"; exit 1; }
"$tmp/print_check" | perl -pe 's/\n/\r\n/' >"$tmp/expected"
# Under the x87 precision of mingw's start-up (64 bits) and of hosts built
# with Microsoft's compiler (53 bits).
for mode in default pc53; do
    wine_run "$build_dir/print_check.exe" $mode >"$tmp/actual" || { echo "FAIL: print_check.exe failed"; exit 1; }
    if ! cmp -s "$tmp/expected" "$tmp/actual"; then
        echo "FAIL ($mode): the Windows runtime formats doubles otherwise than glibc:"
        diff "$tmp/expected" "$tmp/actual" | head -10
        exit 1
    fi
    echo "ok   $mode: $(wc -l <"$tmp/expected") lines of formatted doubles equal glibc's"
done
