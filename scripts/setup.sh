#!/usr/bin/env bash
# Installs the Debian 12 packages that building, testing and running the project need.
# Idempotent: packages already present are left alone, and apt is only asked when one is missing.
set -euo pipefail

packages=(
  build-essential cmake pkg-config
  nlohmann-json3-dev libsimdjson-dev libexpected-dev libboost-dev libboost-system-dev libcurl4-openssl-dev
  libgtest-dev libgmock-dev
  clang-14 libclang-rt-14-dev clang-format-14 clang-tidy-14 wrk
  chromium chromium-driver
  libpng-dev
  curl ca-certificates
)

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$package")
  fi
done

if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  sudo_cmd=()
  if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
  "${sudo_cmd[@]}" apt-get update -q
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# The SDK tests (tests/sdk) drive the programs with the official MCP TypeScript SDK, installed
# from tests/sdk/package-lock.json. Node.js 20 comes with the machine.
sdk_dir="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/tests/sdk"
if [ ! -d "$sdk_dir/node_modules" ]; then
  echo "setup: installing the MCP SDK into tests/sdk/node_modules"
  npm ci --prefix "$sdk_dir" --no-audit --no-fund
fi
