#!/usr/bin/env bash
# Builds everything and runs every test: the release build's ctest suite (unit, loopback, launcher,
# tool, Python binding, sensitivity smoke), the same suite under AddressSanitizer and UBSan, bft8x
# objects in threads under ThreadSanitizer, the Windows build under Wine, a bounded run of every fuzz
# target, and the loopback tests under valgrind. Installs the Debian packages it needs first. Every
# stage runs; the script fails when any stage failed.
#   BFT8_QUICK=1   only the release build's suite
#   FUZZ_SECONDS   seconds per fuzz target (default 60)
set -uo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

scripts/deps.sh || exit 1

passed=0
failed=0
failures=()
stage() {
  local name=$1
  shift
  echo "==== $name"
  if "$@"; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    failures+=("$name")
  fi
}

release() {
  cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release &&
    cmake --build build/release -j "$jobs" &&
    ctest --test-dir build/release --output-on-failure -j "$jobs"
}

stage release release
if [ "${BFT8_QUICK:-0}" != 1 ]; then
  stage sanitize scripts/sanitize.sh
  stage tsan scripts/tsan.sh
  stage windows scripts/test-windows.sh
  stage fuzz env FUZZ_SECONDS="${FUZZ_SECONDS:-60}" scripts/fuzz.sh
  stage valgrind scripts/valgrind.sh
fi

[ ${#failures[@]} -eq 0 ] || echo "failed stages: ${failures[*]}"
echo "stages: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
