#!/usr/bin/env bash
# Runs the loopback tests (audio made by bft8_encode, decoded by both decoders) and the API-contract
# test under valgrind memcheck: any invalid read or write, use of uninitialised memory, or memory
# definitely or indirectly lost fails. The deep decoder's process-wide statics stay reachable
# through a static pointer and are not reported. A selection of the tests keeps the run short;
# VALGRIND_ALL=1 runs the three binaries whole. VALGRIND_EXTRA adds memcheck options (for example
# --track-origins=yes to find where an uninitialised value came from).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh core plot

build=build/valgrind
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBFT8_BUILD_TOOLS=OFF \
  -DBFT8_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target bft8_loopback_test bft8_ft8_loopback_test bft8_contract_test

# binary : gtest filter. The chosen tests cover encoding, both decoders on busy and clean slots, the
# a-priori passes, full output buffers, non-finite audio and every bad argument of the contract.
runs=(
  "tests/loopback/bft8_loopback_test:DecodeLoopback.*:DecodeGolden.*:-DecodeLoopback.OneTransmissionGivesOneLine:DecodeLoopback.AnyNonzeroProtocolIsFt4AndTheRateLimitsHold"
  "tests/ft8/bft8_ft8_loopback_test:Decode2Loopback.CleanSlotDecodesPlainlyAtTheTrueTimeAndFrequency:Decode2Loopback.CleanFrameDecodesInPassZero:Decode2Loopback.APrioriDecodingFindsWeakRepliesAndMarksThem:Decode2Loopback.OneMessageAtTwoFrequenciesIsReportedOnce:Decode2Loopback.ZeroScaleSilencesThePlainPasses:Decode2Output.*:Decode2Arguments.*"
  "tests/api/bft8_contract_test:ContractCheck.*:ContractEncode.*:ContractDecode.*:ContractDecode2.BadArgumentsGiveNoLinesAndStayInTheBuffer:ContractDecoders.*"
)

logs="$build/logs"
mkdir -p "$logs"
jobs=$(nproc)

run_one() {
  local binary=$1 filter=$2 log=$3
  [ "${VALGRIND_ALL:-0}" = 1 ] && filter='*'
  # shellcheck disable=SC2086
  valgrind --error-exitcode=1 --leak-check=full --errors-for-leak-kinds=definite,indirect \
    --show-leak-kinds=definite,indirect ${VALGRIND_EXTRA:-} \
    "$build/$binary" --gtest_filter="$filter" >"$log" 2>&1
}

pids=()
names=()
for entry in "${runs[@]}"; do
  binary=${entry%%:*}
  filter=${entry#*:}
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do sleep 1; done
  run_one "$binary" "$filter" "$logs/$(basename "$binary").log" &
  pids+=($!)
  names+=("$binary")
done

passed=0
failed=0
for i in "${!pids[@]}"; do
  log="$logs/$(basename "${names[$i]}").log"
  status=0
  wait "${pids[$i]}" || status=$?
  tests=$(sed -n 's/^\[==========\] \([0-9]*\) tests\? from .* ran.*/\1/p' "$log")
  if [ "$status" -eq 0 ]; then
    passed=$((passed + 1))
    echo "${names[$i]}: ok, ${tests:-?} tests, no memcheck errors, no leaks"
  else
    failed=$((failed + 1))
    echo "${names[$i]}: FAILED (log: $log)"
    grep -E '^==[0-9]+== (Invalid|Conditional|Use of|Syscall|Mismatched|.*definitely|.*indirectly|ERROR SUMMARY)|FAILED' "$log" | head -n 40 || true
  fi
done
echo "valgrind: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
