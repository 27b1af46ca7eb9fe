#!/usr/bin/env bash
# Style gates: clang-format-14 over every C++ file of the tree, and clang-tidy-14 (.clang-tidy,
# warnings as errors) over the C++ files that differ from main (on main itself: the last commit's),
# or over every file with SOLVANE_TIDY_ALL=1. Project headers are checked through the sources that
# include them. Needs <build dir>/compile_commands.json of the normal build.
# Usage: scripts/lint.sh [build dir]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
jobs=${SOLVANE_LINT_JOBS:-2}

echo "== clang-format-14"
git ls-files '*.cpp' '*.h' | xargs clang-format-14 --dry-run --Werror

# Sources of the compilation database, relative to the tree.
mapfile -t known < <(python3 -c '
import json, os, sys
root = os.getcwd()
for entry in json.load(open(sys.argv[1])):
    print(os.path.relpath(os.path.join(entry["directory"], entry["file"]), root))
' "$build/compile_commands.json" | sort -u)

if [[ ${SOLVANE_TIDY_ALL:-0} == 1 ]]; then
  files=("${known[@]}")
else
  base=$(git merge-base HEAD origin/main 2>/dev/null || git merge-base HEAD main 2>/dev/null || true)
  if [[ -z $base || $base == "$(git rev-parse HEAD)" ]]; then base=HEAD~1; fi
  # A changed header brings in the source of the same name and every source that names it.
  mapfile -t changed < <(git diff --name-only --diff-filter=d "$base" -- '*.cpp' '*.h')
  wanted=()
  for file in "${changed[@]}"; do
    case $file in
      *.cpp) wanted+=("$file") ;;
      *.h)
        wanted+=("${file%.h}.cpp")
        mapfile -t users < <(git grep -l --fixed-strings "\"$file\"" -- '*.cpp' || true)
        wanted+=("${users[@]}") ;;
    esac
  done
  mapfile -t files < <(comm -12 <(printf '%s\n' "${wanted[@]}" | sort -u) \
    <(printf '%s\n' "${known[@]}"))
fi

echo "== clang-tidy-14 over ${#files[@]} files"
if ((${#files[@]})); then
  # clang 14 cannot compile libstdc++ 12's std::source_location; the fuzz build's stand-in can.
  printf '%s\n' "${files[@]}" | xargs -P "$jobs" -n 2 clang-tidy-14 -p "$build" --quiet \
    --extra-arg=-include --extra-arg="$PWD/fuzz/source_location_compat.h"
fi
