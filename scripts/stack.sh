#!/usr/bin/env bash
# Builds the four programs and runs the whole stack on this machine: solvane-webdriver (chromedriver
# and headless Chromium) and mcp-http in front of it. Ctrl-C stops both. Arguments are passed to
# solvane-webdriver (see build-stack/daemon/solvane-webdriver --help), e.g. --headed.
#
# It builds in build-stack/ without the tests (scripts/test.sh builds those). STACK_BUILD_DIR
# names another build directory; with STACK_SKIP_BUILD=1 the programs already built there are
# run as they are.
#
# However the script ends (Ctrl-C, SIGTERM, a closed terminal, a closed output pipe, a program
# that exits), it ends the programs it started, by their PIDs, and waits for them; the daemon
# in turn ends chromedriver and Chromium and removes the browser profile.
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir="${STACK_BUILD_DIR:-build-stack}"
if [[ ${STACK_SKIP_BUILD:-0} != 1 ]]; then
  scripts/setup.sh
  # Ninja compiles every library's files at once instead of one library after another, and
  # Release skips the debug information: together they make the first start about a third
  # faster. A directory configured before keeps its generator.
  generator=()
  if [[ ! -f $build_dir/CMakeCache.txt ]] && command -v ninja >/dev/null; then generator=(-G Ninja); fi
  cmake -S . -B "$build_dir" "${generator[@]}" -DCMAKE_BUILD_TYPE=Release \
    -DSOLVANE_BUILD_TESTS=OFF >/dev/null
  cmake --build "$build_dir" -j "$(nproc)" \
    --target solvane-webdriver mcp-http mcp-stdio mcp-stdio-lean
fi

build_dir="$(cd "$build_dir" && pwd)"
export SOLVANE_HOST="${SOLVANE_HOST:-localhost}"
export SOLVANE_PORT="${SOLVANE_PORT:-8989}"
export MCP_HOST="${MCP_HOST:-localhost}"
export MCP_PORT="${MCP_PORT:-8990}"
daemon="$build_dir/daemon/solvane-webdriver"
mcp_http="$build_dir/mcp/server/mcp-http"

daemon_pid=""
mcp_pid=""
stop_all() {
  trap - EXIT INT TERM HUP PIPE
  # Only the processes started here, by their PIDs; the daemon ends its own browser. Each gets
  # SIGTERM, and a bounded wait (10 s) before SIGKILL; its watchdog still ends the browser then.
  local pid
  for pid in $mcp_pid $daemon_pid; do kill -TERM "$pid" 2>/dev/null || true; done
  for pid in $mcp_pid $daemon_pid; do
    for _ in $(seq 1 100); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
}
# A write to a closed output pipe fails (and set -e ends the script through the EXIT trap)
# instead of killing the shell before it could stop anything.
trap '' PIPE
trap stop_all EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

"$daemon" "$@" &
daemon_pid=$!

# Chromium takes a few seconds to start; give up after a minute.
status_url="http://${SOLVANE_HOST}:${SOLVANE_PORT}/status"
for _ in $(seq 1 120); do
  if curl -fsS -o /dev/null "$status_url" 2>/dev/null; then break; fi
  if ! kill -0 "$daemon_pid" 2>/dev/null; then
    echo "stack: solvane-webdriver exited; see its messages above" >&2
    exit 1
  fi
  sleep 0.5
done
if ! curl -fsS -o /dev/null "$status_url" 2>/dev/null; then
  echo "stack: solvane-webdriver did not answer $status_url within 60 s" >&2
  exit 1
fi

"$mcp_http" &
mcp_pid=$!

cat <<INFO

The stack is running.
  solvane-webdriver  http://${SOLVANE_HOST}:${SOLVANE_PORT}   (POST /command, GET /status)
  mcp-http           http://${MCP_HOST}:${MCP_PORT}/mcp

Connect an MCP client over HTTP to http://${MCP_HOST}:${MCP_PORT}/mcp, or try it by hand:
  curl -s http://${MCP_HOST}:${MCP_PORT}/mcp -H 'Content-Type: application/json' \\
       -d '{"jsonrpc":"2.0","id":1,"method":"tools/list"}'

For a stdio client instead, register this command with it (it talks to the same daemon):
  SOLVANE_HOST=${SOLVANE_HOST} SOLVANE_PORT=${SOLVANE_PORT} $build_dir/mcp/server-stdio/mcp-stdio

Ctrl-C stops both.
INFO

# Ends when either program ends; then the EXIT trap stops the other.
wait -n
