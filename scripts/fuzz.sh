#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, ASan + UBSan) in build/fuzz, the codec's and those of the
# tool's readers (files, option texts, queue messages), and runs each on a copy of its committed seed
# corpus for a bounded time. Fails when any target reports a finding (crash, sanitizer report, failed
# check, leak, timeout or out-of-memory); the input is kept in build/fuzz/findings/.
#
# Usage: scripts/fuzz.sh [target...]        (default: every target)
#   FUZZ_SECONDS  time per target in seconds (default 60)
#   FUZZ_JOBS     targets run at once (default: the number of cores, at most the number of targets)
#   FUZZ_BUILD    build folder (default build/fuzz)
# The hour-per-target benchmark run: FUZZ_SECONDS=3600 FUZZ_JOBS=6 nice -n 19 scripts/fuzz.sh
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${FUZZ_SECONDS:-60}
all_targets=(fuzz_payload_pack fuzz_payload_unpack fuzz_encode fuzz_decode fuzz_decode2 fuzz_bft8x_decode
  fuzz_bft8x_encode fuzz_config_file fuzz_tool_text fuzz_slot_job fuzz_iq_raw fuzz_sigmf fuzz_sound_file)
targets=("$@")
[ ${#targets[@]} -eq 0 ] && targets=("${all_targets[@]}")
jobs=${FUZZ_JOBS:-$(nproc)}
[ "$jobs" -gt ${#targets[@]} ] && jobs=${#targets[@]}

scripts/deps.sh core tools fuzz

build=${FUZZ_BUILD:-build/fuzz}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBFT8_FUZZ=ON \
  -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
  -DBFT8_BUILD_TESTS=OFF -DBFT8_BUILD_TOOLS=ON -DBFT8_BUILD_BENCH=OFF >/dev/null
# The default target: it holds the fuzz targets, and the shared libraries beside them must link too.
cmake --build "$build" -j "$(nproc)"

work="$build/run"
findings="$build/findings"
rm -rf "$work"
mkdir -p "$work" "$findings"

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:detect_stack_use_after_return=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# Leaks of system libraries the tool's readers call (listed with their reason in the file).
export LSAN_OPTIONS=suppressions=$PWD/tests/fuzz/lsan_suppressions.txt:print_suppressions=0

# One target: fresh copy of its seeds (new inputs never touch the committed corpus), then libFuzzer.
run_target() {
  local t=$1
  mkdir -p "$work/$t"
  cp -r tests/fuzz/corpus/"$t"/. "$work/$t"/ 2>/dev/null || true
  "$build/tests/fuzz/$t" "$work/$t" -max_total_time="$seconds" -timeout=60 -rss_limit_mb=4096 \
    -print_final_stats=1 -artifact_prefix="$findings/$t-" >"$work/$t.log" 2>&1
}

pids=()
names=()
for t in "${targets[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do sleep 1; done
  run_target "$t" &
  pids+=($!)
  names+=("$t")
done

passed=0
failed=0
for i in "${!pids[@]}"; do
  t=${names[$i]}
  if wait "${pids[$i]}"; then
    passed=$((passed + 1))
    status=ok
  else
    failed=$((failed + 1))
    status=FINDING
    echo "---- $t: last lines of $work/$t.log" >&2
    tail -n 40 "$work/$t.log" >&2
  fi
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/$t.log" | tail -n 1)
  # A finding ends its target early: its executions are those before it.
  [ "$status" = ok ] && span="in ${seconds} s" || span="before the finding"
  echo "$t: $status, ${runs:-?} executions $span"
done
ls "$findings" 2>/dev/null | sed 's/^/finding: /'
echo "fuzz: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
