#!/usr/bin/env bash
# Builds vork and runs its main job on a generated survey: four overlapping
# flightlines over hills, buildings and a lake, the second line 3 cm high.
# Leaves demo/report.txt, demo/grid.txt and demo/map.png (and the survey in
# demo/survey/).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)" --target vork_cli
vork=build/release/tools/vork
mkdir -p demo
"$vork" synth demo/survey
"$vork" run demo/survey/joblist demo/report.txt demo/grid.txt \
    --classes 2 --cell-size 5 --dz-limit 0.5 --quiet --map demo/map.png
echo
sed -n '1,40p' demo/report.txt
echo "..."
echo "report: demo/report.txt   grid: demo/grid.txt   map: demo/map.png"
