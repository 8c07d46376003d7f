#!/usr/bin/env bash
# Builds everything with AddressSanitizer and UndefinedBehaviorSanitizer (gcc, RelWithDebInfo) in
# build/sanitize and runs the whole test suite there. Any sanitizer report fails its test. gcc's
# -fsanitize=undefined leaves out float-to-int overflow, so that check is added explicitly: NaN or
# huge audio must never reach an int conversion unguarded.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

scripts/deps.sh core tools python

extra="-fsanitize=float-cast-overflow"
cmake -S . -B build/sanitize -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBFT8_SANITIZE=ON \
  -DBFT8_BUILD_BENCH=OFF -DCMAKE_C_FLAGS="$extra" -DCMAKE_CXX_FLAGS="$extra"
cmake --build build/sanitize -j "$jobs"

# The deep decoder's statics stay reachable through a static pointer, so leak checking stays on.
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:halt_on_error=1:detect_stack_use_after_return=1:strict_string_checks=1:check_initialization_order=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
ctest --test-dir build/sanitize --output-on-failure -j "$jobs"
