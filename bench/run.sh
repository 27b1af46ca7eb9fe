#!/usr/bin/env bash
# Builds the programs and solvane-bench in Release (build-bench/) and prints every figure beside
# its floor and target. Run on a quiet machine; --quick is the brief pass that CI runs.
#   bench/run.sh [--quick] [--only overhead,pages,startup,load,daemon,stack]
set -euo pipefail
cd "$(dirname "$0")/.."
build=build-bench
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DSOLVANE_BUILD_BENCH=ON \
  -DSOLVANE_BUILD_TESTS=OFF -DSOLVANE_WERROR=ON >/dev/null
cmake --build "$build" -j "$(nproc)" >/dev/null
echo "machine: $(nproc) CPUs, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//')"
echo "commit: $(git rev-parse --short HEAD 2>/dev/null || echo unknown)"
exec "$build/bench/solvane-bench" "$@"
