#!/usr/bin/env bash
# The main job: synthesise a busy FT8 slot (about 20 messages of every kind in seeded noise), decode
# it with the basic and the strongest decoder, and show what was sent against what was decoded, with
# the slot's waterfall as a PNG. Installs what is missing and first builds what the README's next
# steps use: the tool, its manual page and both libraries, so that `cmake --install` works after it.
# Usage: scripts/demo.sh [--ft4] [--seed N] [--out DIR]      (files go to build/demo by default)
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh core tools

# Build output is shown only when something fails, so the demo's table stays readable.
mkdir -p build/release
log=build/release/demo-build.log
echo "building the bft8 tool, its manual page and the libraries in build/release ..." >&2
if ! { [ -f build/release/CMakeCache.txt ] || cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release; } >"$log" 2>&1 ||
   ! cmake --build build/release --target bft8_cli bft8_man bft8 bft8x >>"$log" 2>&1; then
  cat "$log" >&2
  exit 1
fi

exec build/release/cli/bft8 demo --out "$PWD/build/demo" "$@"
