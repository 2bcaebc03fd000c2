#!/usr/bin/env bash
# Configures, builds and runs every test: the layer check of the sources,
# the link check of README.md and docs/,
# the plain test build (with fault injection), the AddressSanitizer +
# UndefinedBehaviorSanitizer build, the ThreadSanitizer build of the
# threaded run's tests, and the Windows builds under wine
# (scripts/test_windows.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
python3 scripts/check_layers.py
python3 scripts/check_doc_links.py
jobs=${VORK_JOBS:-$(nproc)}
for preset in test asan tsan; do
    echo "=== $preset build"
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset" -j "$jobs"
    ctest --preset "$preset" -j "$jobs"
done
VORK_JOBS=$jobs bash scripts/test_windows.sh
