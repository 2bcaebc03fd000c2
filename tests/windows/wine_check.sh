#!/usr/bin/env bash
# Setup of the wine tests: creates the private prefix and starts host.exe
# once (its usage message, exit status 90). Fails, saying why, when wine
# cannot run the build's programs, so that the tests needing it fail too.
set -u
build_dir=$(cd "$1" && pwd) || exit 1
. "$(dirname "$0")/wine_env.sh" "$build_dir"
wine_ready || exit 1
out=$(wine_run "$build_dir/host.exe" 2>&1)
status=$?
if [ $status -ne 90 ]; then
    echo "wine cannot run $build_dir/host.exe (exit status $status): the Windows tests cannot run" >&2
    printf '%s\n' "$out" | tail -5 >&2
    exit 1
fi
echo "wine runs $(basename "$build_dir")'s programs ($("$WINE" --version 2>/dev/null))"
