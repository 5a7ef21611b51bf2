#!/bin/sh
# Runs every benchmark of the project and prints the figures.
set -e
cd "$(dirname "$0")/.."
./build/benchmarks/quillon_bench
