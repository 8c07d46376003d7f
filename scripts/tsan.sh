#!/usr/bin/env bash
# Builds the codec and the threads test with ThreadSanitizer (clang, RelWithDebInfo) in build/tsan
# and runs them: eight decoder objects decoding in eight threads at once, and a stream pushed, polled
# and set from four threads at once. Any data race, that is any
# state two objects share and write, is reported and fails the stage.
# Usage: scripts/tsan.sh   (BFT8_JOBS caps the parallel compile jobs; default all cores)
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${BFT8_JOBS:-$(nproc)}

scripts/deps.sh core fuzz

flags="-fsanitize=thread -fno-omit-frame-pointer"
cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
  -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread \
  -DBFT8_BUILD_TOOLS=OFF -DBFT8_BUILD_BENCH=OFF >/dev/null
# Only the test and what it links: the shared libraries would need the sanitizer runtime at link time.
cmake --build build/tsan -j "$jobs" --target bft8x_threads_test bft8x_stream_threads_test

TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" build/tsan/tests/api/bft8x_threads_test
# A stream's pusher, pollers and setters at once.
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" build/tsan/tests/api/bft8x_stream_threads_test
