#!/usr/bin/env bash
# Builds the 32- and 64-bit Windows DLLs and programs with mingw-w64 and runs
# their tests: the export, import and instruction checks, and host.exe
# calling vork.dll under wine on every end-to-end case. Fails when wine
# cannot start.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps_windows.sh
jobs=${VORK_JOBS:-$(nproc)}
for preset in windows-i686 windows-x64; do
    echo "=== $preset build"
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset" -j "$jobs"
    ctest --preset "$preset"
done
