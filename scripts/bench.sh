#!/bin/sh
# Runs every benchmark of the project and prints the figures. Timings on a shared machine vary:
# each headless figure is the best of three runs.
set -e
cd "$(dirname "$0")/.."
./build/benchmarks/quillon_bench --benchmark_repetitions=3 --benchmark_report_aggregates_only=true
if [ -x ./build/benchmarks/quillon_ui_bench ]; then
    ./build/benchmarks/quillon_ui_bench
fi

ROM48=../shared/testdata/roms/48.rom
if [ ! -f "$ROM48" ]; then
    echo "skipping the headless benchmarks: $ROM48 not found"
    exit 0
fi
best() {
    for run in 1 2 3; do
        ./build/bin/quillon-headless --rom="$ROM48" --frames=5000 --bench "$@" | grep '^bench:'
    done | sort -t= -k2 -n | tail -1
}
LOOP='10 L A=0{Enter}20 L A=A+1{Enter}30 G 20{Enter}R{Enter}'
echo "headless, 48K ROM idle, every frame drawn:           $(best)"
echo "headless, BASIC loop, every frame drawn:             $(best --type="$LOOP")"
echo "headless, BASIC loop, 800 % with rare refresh:       $(best --type="$LOOP" --refresh=rare --speed=800)"
