#!/usr/bin/env bash
# Builds vork and runs its main job on a generated survey: four overlapping
# flightlines over hills, buildings and a lake, the second line 3 cm high.
# Judges it against QL2 and prints the flightline pair table. Leaves
# demo/report.txt, demo/grid.txt, demo/map.png, demo/summary.json,
# demo/rms.tif, demo/separation.png and demo/report.html, the QC report as one
# self-contained HTML file (and the survey in demo/survey/).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)" --target vork_cli
vork=build/release/tools/vork
mkdir -p demo
"$vork" synth demo/survey
# Exit status 4 says the survey does not meet QL2; the outputs are all there.
status=0
"$vork" run demo/survey/joblist demo/report.txt demo/grid.txt \
    --classes 2 --cell-size 5 --dz-limit 0.5 --quiet --map demo/map.png \
    --pairs --summary demo/summary.json --require QL2 \
    --geotiff demo/rms.tif --separation demo/separation.png --html demo/report.html \
    --title "vork demo survey" || status=$?
[ "$status" -eq 0 ] || [ "$status" -eq 4 ] || exit "$status"
echo
sed -n '1,40p' demo/report.txt
echo "..."
echo "report: demo/report.txt   grid: demo/grid.txt   map: demo/map.png"
echo "summary: demo/summary.json   rasters: demo/rms.tif demo/separation.png"
echo "HTML report: demo/report.html"
