#!/usr/bin/env bash
# Builds the libFuzzer targets with clang 14, AddressSanitizer and UndefinedBehaviorSanitizer,
# and runs each one for a bounded time (or number of executions) from its seed corpus.
#   fuzz/run.sh                 every target for 60 s
#   fuzz/run.sh --time 600      every target for 600 s
#   fuzz/run.sh --runs 10000000 --workers 2
#                               every target for ten million executions, all targets at once,
#                               each split over two processes that share its corpus
#   fuzz/run.sh --only fuzz_json_codec
#   fuzz/run.sh --sanitize undefined   without AddressSanitizer: many times faster, for long runs
# A crash leaves its input in build-fuzz/findings/<target>/ and makes the script fail.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=60
runs=""
only=""
workers=1
sanitize=address,undefined
while (($#)); do
  case $1 in
    --time) seconds=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --only) only=$2; shift 2 ;;
    --workers) workers=$2; shift 2 ;;
    --sanitize) sanitize=$2; shift 2 ;;
    *) echo "fuzz/run.sh: unknown argument $1" >&2; exit 2 ;;
  esac
done

build=build-fuzz
[[ $sanitize != address,undefined ]] && build=build-fuzz-${sanitize//,/-}
# The corpus grown by every run is shared by all builds.
corpus=build-fuzz/corpus
CXX=clang++-14 cmake -S fuzz -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DSOLVANE_FUZZ_SANITIZE="$sanitize" >/dev/null
cmake --build "$build" -j "$(nproc)" >/dev/null

targets=(fuzz_framing fuzz_handle_request fuzz_daemon_reply fuzz_json_codec)
[[ -n $only ]] && targets=("$only")

# A small quarantine and no malloc fill keep executions fast; leaks and overflows are still caught.
export ASAN_OPTIONS=halt_on_error=1:abort_on_error=1:detect_leaks=1:quarantine_size_mb=16:max_malloc_fill_size=0:malloc_context_size=5
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1

run_worker() {
  local target=$1 worker=$2
  local work="$corpus/$target" findings="$build/findings/$target"
  local limit=(-max_total_time="$seconds")
  [[ -n $runs ]] && limit=(-runs=$(((runs + workers - 1) / workers)))
  "$build/$target" "${limit[@]}" -max_len=65536 -timeout=10 -rss_limit_mb=4096 \
    -artifact_prefix="$findings/" -print_final_stats=1 "$work" >"$build/$target.$worker.log" 2>&1
}

status=0
pids=()
for target in "${targets[@]}"; do
  mkdir -p "$corpus/$target" "$build/findings/$target"
  cp -n fuzz/corpus/"$target"/* "$corpus/$target"/ 2>/dev/null || true
  rm -f "$build/$target".*.log
  for ((worker = 0; worker < workers; worker++)); do
    if [[ -n $runs ]]; then
      run_worker "$target" "$worker" &
      pids+=($!)
    else
      run_worker "$target" "$worker" || status=1
    fi
  done
done
for pid in "${pids[@]}"; do wait "$pid" || status=1; done

for target in "${targets[@]}"; do
  executed=$(cat "$build/$target".*.log | grep -o 'stat::number_of_executed_units: *[0-9]*' |
    grep -o '[0-9]*$' | awk '{ total += $1 } END { print total + 0 }')
  verdict=ok
  if grep -q -E 'ERROR: (AddressSanitizer|LeakSanitizer|libFuzzer|UndefinedBehaviorSanitizer)|runtime error:' \
    "$build/$target".*.log; then
    verdict="FAILED (see $build/$target.*.log and $build/findings/$target/)"
  fi
  printf '%-22s %12s executions  %s\n' "$target" "$executed" "$verdict"
done
exit $status
