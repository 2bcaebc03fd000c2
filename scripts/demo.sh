#!/usr/bin/env bash
# Builds vork and runs its main job on a generated survey: four overlapping
# flightlines over hills, buildings and a lake, the second line 3 cm high.
# Judges it against QL2 and prints the flightline pair table. Leaves
# demo/report.txt, demo/grid.txt, demo/map.png, demo/summary.json,
# demo/rms.tif, demo/separation.png and demo/report.html, the QC report as one
# self-contained HTML file (and the survey in demo/survey/), then tests the
# ground against the survey's checkpoints (demo/checkpoints.csv, demo/check.json,
# demo/check.html).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh run
# A plain configure (no presets, no tests, no benchmarks): CMake 3.25 is enough.
cmake -S . -B build/demo -DCMAKE_BUILD_TYPE=Release -DVORK_BUILD_TESTS=OFF -DVORK_BUILD_BENCH=OFF \
    -DVORK_BUILD_MPI=OFF >/dev/null
cmake --build build/demo -j "$(nproc)" --target vork_cli
vork=build/demo/tools/vork
mkdir -p demo
# The synthetic survey lies in ETRS89 / UTM zone 32N, so that its rasters
# carry a coordinate system of their own.
"$vork" synth --origin 500000,5700000 --checkpoints 60 demo/survey
# Exit status 4 says the survey does not meet QL2; the outputs are all there.
status=0
"$vork" run demo/survey/joblist demo/report.txt demo/grid.txt \
    --classes 2 --cell-size 5 --dz-limit 0.5 --quiet --map demo/map.png \
    --pairs --line-bias --summary demo/summary.json --require QL2 \
    --geotiff demo/rms.tif --separation demo/separation.png --crs EPSG:25832 --html demo/report.html \
    --title "vork demo survey" || status=$?
[ "$status" -eq 0 ] || [ "$status" -eq 4 ] || exit "$status"
echo
sed -n '1,40p' demo/report.txt
echo "..."
echo "report: demo/report.txt   grid: demo/grid.txt   map: demo/map.png"
echo "summary: demo/summary.json   rasters: demo/rms.tif demo/separation.png"
echo "HTML report: demo/report.html"
# The absolute test: the ground against 60 checkpoints surveyed on the true
# surface with 2 cm noise; exit status 4 would say it misses QL2.
echo
status=0
"$vork" check --checkpoints demo/survey/checkpoints.csv --require QL2 --checkpoint-rmse 0.02 \
    --csv demo/checkpoints.csv --summary demo/check.json --html demo/check.html \
    --title "vork demo survey" demo/survey/survey.bin || status=$?
[ "$status" -eq 0 ] || [ "$status" -eq 4 ] || exit "$status"
echo "checkpoints: demo/checkpoints.csv   check summary: demo/check.json   check page: demo/check.html"
