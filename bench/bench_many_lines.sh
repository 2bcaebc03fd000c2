#!/usr/bin/env bash
# Many flightlines in one square: point files of 1024 to 8192 flightlines of
# 12 points each, all inside one 100 m square (lines of a few metres, far
# apart, so few of them overlap), each compared by one "vork run" on one
# thread; prints wall time and peak memory with the pair table's
# straightforward path (every pair of the square's flightlines reserved:
# vork_plain_run with the pair table's bit) and without it.
#
#   bash bench/bench_many_lines.sh [LINES...]      e.g. bench/bench_many_lines.sh 1024 2048
set -euo pipefail
cd "$(dirname "$0")/.."
counts=("$@")
[ ${#counts[@]} -gt 0 ] || counts=(1024 2048 4096 8192)
source bench/common.sh
bench_build release vork_plain_run
plain_run=$release/bench/vork_plain_run
pairs_bit=$(( 1 << 7 ))   # kPlainPairs
bench_work_dir

# N flightlines of 12 points (a 4 x 3 lattice 1 m apart, class 2) at random
# places in one square, centimetre units.
write_lines() {
    python3 - "$1" "$2" <<'PY'
import random, struct, sys
n, path = int(sys.argv[1]), sys.argv[2]
random.seed(n)
records = []
for line in range(1, n + 1):
    x0, y0 = random.randrange(100, 9500), random.randrange(100, 9600)
    for i in range(4):
        for j in range(3):
            records.append(struct.pack("<iiiB3sH2s", x0 + 100 * i, y0 + 100 * j, random.randrange(0, 50), 2,
                                       b"\0\0\0", line, b"\0\0"))
head = struct.pack("<16siidddi4s", b"\0" * 16, len(records), 100, 0.0, 0.0, 0.0, 0, b"\0" * 4)
with open(path, "wb") as f:
    f.write(head + b"".join(records))
PY
}

printf "%8s %10s %14s %12s %14s %12s\n" lines "file KB" "all pairs s" "all pairs MB" "measured s" "measured MB"
for n in "${counts[@]}"; do
    file=$work/lines_$n.bin
    write_lines "$n" "$file"
    echo "B $file" > "$work/jobs"
    row=("$n" "$(( $(stat -c %s "$file") / 1024 ))")
    for all in 1 0; do
        bits=0
        [ "$all" = 1 ] && bits=$pairs_bit
        /usr/bin/time -f "%e %M" -o "$work/time" "$plain_run" "$bits" 1 "$work/jobs" "$work/report" "$work/grid" \
            >/dev/null || true
        read -r wall peak_kb < "$work/time"
        row+=("$wall" "$(( peak_kb / 1024 ))")
    done
    printf "%8s %10s %14s %12s %14s %12s\n" "${row[@]}"
done
