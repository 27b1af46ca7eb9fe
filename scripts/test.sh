#!/usr/bin/env bash
# Runs every test: a normal build with warnings as errors, the style gates (clang-format and
# clang-tidy over the changed files, scripts/lint.sh), an AddressSanitizer/UBSan build,
# a ThreadSanitizer build of the concurrency tests, a brief pass of each fuzz target and of the
# benchmarks (so that neither rots). Set SOLVANE_QUICK=1 to run only the first two builds.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh

jobs=${SOLVANE_JOBS:-$(nproc)}  # SOLVANE_JOBS: fewer, on a shared machine
run_build() {
  local dir=$1
  shift
  cmake -S . -B "$dir" "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
  (cd "$dir" && ctest --output-on-failure -j "$jobs" --timeout 300)
}

echo "== normal build"
run_build build -DSOLVANE_WERROR=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo

echo "== style gates"
scripts/lint.sh build

echo "== sanitizer build (address, undefined)"
export ASAN_OPTIONS=halt_on_error=1:detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
run_build build-asan -DSOLVANE_WERROR=ON -DCMAKE_BUILD_TYPE=Debug \
  -DSOLVANE_SANITIZE=address,undefined

if [[ ${SOLVANE_QUICK:-0} == 1 ]]; then exit 0; fi

# GCC 12 warns about Boost.Asio under TSan (-Wtsan), so this build keeps warnings non-fatal.
echo "== thread sanitizer build (concurrency tests)"
export TSAN_OPTIONS=halt_on_error=1
cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSOLVANE_SANITIZE=thread >/dev/null
cmake --build build-tsan -j "$jobs" --target fault_http_load_tests debuglog_tests
(cd build-tsan && ctest --output-on-failure -j "$jobs" --timeout 300 -L concurrency)

echo "== fuzz targets (30 s each, address and undefined sanitizers)"
fuzz/run.sh --time 30

echo "== benchmarks (brief pass)"
bench/run.sh --quick
