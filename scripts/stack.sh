#!/usr/bin/env bash
# Builds the project and runs the whole stack on this machine: solvane-webdriver (chromedriver
# and headless Chromium) and mcp-http in front of it. Ctrl-C stops both. Arguments are passed
# to solvane-webdriver (see build/daemon/solvane-webdriver --help), e.g. --headed.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)"

export SOLVANE_HOST="${SOLVANE_HOST:-localhost}"
export SOLVANE_PORT="${SOLVANE_PORT:-8989}"
export MCP_HOST="${MCP_HOST:-localhost}"
export MCP_PORT="${MCP_PORT:-8990}"
daemon=build/daemon/solvane-webdriver
mcp_http=build/mcp/server/mcp-http

daemon_pid=""
mcp_pid=""
stop_all() {
  trap - INT TERM EXIT
  # Only the two processes started here, by their PIDs; the daemon ends its own browser.
  if [ -n "$mcp_pid" ]; then kill -TERM "$mcp_pid" 2>/dev/null || true; fi
  if [ -n "$daemon_pid" ]; then kill -TERM "$daemon_pid" 2>/dev/null || true; fi
  if [ -n "$mcp_pid" ]; then wait "$mcp_pid" 2>/dev/null || true; fi
  if [ -n "$daemon_pid" ]; then wait "$daemon_pid" 2>/dev/null || true; fi
}
trap 'stop_all; exit 0' INT TERM
trap stop_all EXIT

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

if [ -x "$mcp_http" ]; then
  "$mcp_http" &
  mcp_pid=$!
else
  echo "stack: $mcp_http is not built; running the daemon alone" >&2
fi

cat <<INFO

The stack is running.
  solvane-webdriver  http://${SOLVANE_HOST}:${SOLVANE_PORT}   (POST /command, GET /status)
  mcp-http           http://${MCP_HOST}:${MCP_PORT}/mcp

Connect an MCP client over HTTP to http://${MCP_HOST}:${MCP_PORT}/mcp, or try it by hand:
  curl -s http://${MCP_HOST}:${MCP_PORT}/mcp -H 'Content-Type: application/json' \\
       -d '{"jsonrpc":"2.0","id":1,"method":"tools/list"}'

For a stdio client instead, register this command with it (it talks to the same daemon):
  SOLVANE_HOST=${SOLVANE_HOST} SOLVANE_PORT=${SOLVANE_PORT} $(pwd)/build/mcp/server-stdio/mcp-stdio

Ctrl-C stops both.
INFO

# Ends when either program ends; then the trap stops the other.
wait -n
