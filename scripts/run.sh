#!/usr/bin/env bash
# Builds the programs and runs mcp-stdio-lean on this terminal's standard input and output.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)"
exec build/mcp/server-stdio/mcp-stdio-lean
