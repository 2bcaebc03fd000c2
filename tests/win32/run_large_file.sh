#!/usr/bin/env bash
# Builds tests/win32/source_file_large.cpp with the 32-bit MinGW compiler and
# runs it under wine. Usage: run_large_file.sh CXX WINE SOURCE_DIR WORK_DIR
set -euo pipefail
cxx=$1 wine=$2 src=$3 work=$4
mkdir -p "$work"
"$cxx" -std=c++20 -O1 -static -Wall -Wextra -I"$src/src" \
    "$src/tests/win32/source_file_large.cpp" "$src/src/points/point_source_file.cpp" \
    -o "$work/source_file_large.exe"
export WINEDEBUG=-all
data="$work/large.bin"
rm -f "$data"
"$wine" "$work/source_file_large.exe" "Z:${data//\//\\}"
