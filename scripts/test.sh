#!/usr/bin/env bash
# Runs every test: a normal build with warnings as errors, the style gates (clang-format and
# clang-tidy over the changed files, scripts/lint.sh), an AddressSanitizer/UBSan build,
# a ThreadSanitizer build of the concurrency tests, a brief pass of each fuzz target and of the
# benchmarks (so that neither rots). Set SOLVANE_QUICK=1 to run only the first two builds.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh

jobs=${SOLVANE_JOBS:-$(nproc)}  # SOLVANE_JOBS: fewer, on a shared machine
# Each phase says how long it took, so that a slow machine shows where its time goes.
phase() {
  echo "== $* (at $((SECONDS / 60))m$((SECONDS % 60))s)"
}
# run_build <dir> [ctest arguments --] <cmake arguments>...
run_build() {
  local dir=$1
  shift
  local selection=()
  if [[ " $* " == *" -- "* ]]; then
    while [[ $1 != -- ]]; do selection+=("$1"); shift; done
    shift
  fi
  cmake -S . -B "$dir" "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
  (cd "$dir" && ctest --output-on-failure -j "$jobs" --timeout 300 "${selection[@]}")
}

phase "normal build"
# Line tables (-g1) keep file and line in every backtrace at two thirds of the full debug
# information's compile time. The benchmark program is built here too, for its brief pass below.
run_build build -DSOLVANE_WERROR=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" -DSOLVANE_BUILD_BENCH=ON

phase "style gates"
scripts/lint.sh build

phase "sanitizer build (address, undefined)"
export ASAN_OPTIONS=halt_on_error=1:detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
# The browser suite runs one test at a time and waits on Chromium, so it sets the length of a
# pass: with fewer than four CPUs it runs in the normal build only (SOLVANE_ASAN_BROWSER=1 runs it
# here too), which keeps the whole script within 45 minutes on two.
asan_selection=()
if ((jobs < 4)) && [[ ${SOLVANE_ASAN_BROWSER:-0} != 1 ]]; then asan_selection=(-LE browser --); fi
run_build build-asan "${asan_selection[@]}" -DSOLVANE_WERROR=ON -DCMAKE_BUILD_TYPE=Debug \
  -DSOLVANE_SANITIZE=address,undefined

if [[ ${SOLVANE_QUICK:-0} == 1 ]]; then exit 0; fi

# GCC 12 warns about Boost.Asio under TSan (-Wtsan), so this build keeps warnings non-fatal.
phase "thread sanitizer build (concurrency tests)"
export TSAN_OPTIONS=halt_on_error=1
cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSOLVANE_SANITIZE=thread >/dev/null
cmake --build build-tsan -j "$jobs" --target fault_http_load_tests debuglog_tests
(cd build-tsan && ctest --output-on-failure -j "$jobs" --timeout 300 -L concurrency)

phase "fuzz targets (30 s each, address and undefined sanitizers)"
fuzz/run.sh --time 30

# The brief pass only checks that every figure can still be taken, so the normal build's
# program serves; bench/run.sh builds Release for figures worth reading.
phase "benchmarks (brief pass)"
build/bench/solvane-bench --quick
phase "done"
