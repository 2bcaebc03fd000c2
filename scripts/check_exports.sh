#!/usr/bin/env bash
# Usage: check_exports.sh LIBRARY
# Fails unless the shared library defines exactly the three entry points
# main_vork, vork_run, vork_last_error and vork_check among its dynamic symbols.
set -euo pipefail
expected="main_vork vork_check vork_last_error vork_run"
actual=$(nm -D --defined-only "$1" | awk '{print $3}' | sort | tr '\n' ' ' | sed 's/ $//')
if [ "$actual" != "$expected" ]; then
    echo "exported: $actual"
    echo "expected: $expected"
    exit 1
fi
echo "exports: $actual"
