#!/usr/bin/env bash
# Installs what building and testing vork needs, from Debian's packages,
# when it is missing. Safe to run again. `deps.sh run` installs only what
# building and running the program needs (the demo): no test, benchmark,
# fuzzing or MPI tool chain.
set -euo pipefail
if [ "${1:-}" = run ]; then
    packages=(cmake g++ make pkg-config libcairo2-dev libgdal-dev nlohmann-json3-dev)
else
    packages=(cmake g++ make pkg-config libgtest-dev libbenchmark-dev libcairo2-dev clang libclang-rt-14-dev
              libgdal-dev gdal-bin nlohmann-json3-dev libopenmpi-dev openmpi-bin
              pybind11-dev python3-dev python3-numpy python3-pytest python3-rasterio
              chromium poppler-utils)
fi
missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
    echo "installing: ${missing[*]}"
    sudo_cmd=""
    [ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
    $sudo_cmd apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq "${missing[@]}"
fi
