#!/usr/bin/env bash
# Our stack beside the leading browser MCP servers (Playwright MCP and Chrome DevTools MCP, from
# npm, pinned), on the machine's Chromium: calls and characters a model reads per task, and the
# median time of the hot actions. On demand only: it installs the peers from the npm registry
# into build-peers/ and builds our programs in build-bench/ (Release).
#   bench/peers/run.sh [rounds]      (default 30 timed calls per action)
#   bench/peers/run.sh --sizes       (each server's page snapshot on solvane-bench's outline pages:
#                                     bytes a model reads beside the page's HTML bytes)
set -euo pipefail
cd "$(dirname "$0")/../.."

readonly kPlaywrightMcp=0.0.86
readonly kChromeDevtoolsMcp=1.13.0
peers=build-peers
mkdir -p "$peers"
if [[ ! -f $peers/node_modules/@playwright/mcp/package.json ||
      ! -f $peers/node_modules/chrome-devtools-mcp/package.json ]]; then
  npm install --prefix "$peers" --no-save --no-audit --no-fund \
    "@playwright/mcp@$kPlaywrightMcp" "chrome-devtools-mcp@$kChromeDevtoolsMcp" >/dev/null
fi
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DSOLVANE_BUILD_BENCH=ON \
  -DSOLVANE_BUILD_TESTS=OFF -DSOLVANE_WERROR=ON >/dev/null
ours=("$PWD/build-bench/mcp/server-stdio/mcp-stdio" "$PWD/build-bench/daemon/solvane-webdriver")
if [[ ${1:-} == --sizes ]]; then
  cmake --build build-bench -j"$(nproc)" --target solvane-bench >/dev/null
  pages=$(mktemp -d)
  trap 'rm -rf "$pages"' EXIT
  build-bench/bench/solvane-bench --write-pages "$pages"
  node bench/peers/snapshot_sizes.mjs "$PWD/$peers" "${ours[@]}" "$pages"
  exit
fi
cmake --build build-bench -j"$(nproc)" --target mcp-stdio solvane-webdriver >/dev/null
node bench/peers/compare.mjs "$PWD/$peers" "${ours[@]}" "${1:-30}"
