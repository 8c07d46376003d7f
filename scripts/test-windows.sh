#!/usr/bin/env bash
# Builds the Windows deliverables and tests them: checks on the binaries, then, under Wine in a
# virtual X display with a fresh Wine prefix, the round trips of bft8.dll and bft8x.dll against the
# Linux build, and the launcher's cases with their message boxes (pictures in build/windows/screens/).
# Ends with the line "N passed, M failed"; the exit code is non-zero on any failure.
# Usage: scripts/test-windows.sh   (BFT8_JOBS caps the parallel compile jobs; default all cores)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
out=$root/build/windows
jobs=${BFT8_JOBS:-$(nproc)}
results=$out/programs/results.xml

# Prints the counts from the suite's results; a run that stopped before them counts as one failure.
summary() {
  local status=$? passed=0 failed=1
  if [ -f "$results" ]; then
    read -r passed failed < <(/usr/bin/python3 - "$results" <<'EOF'
import sys
import xml.etree.ElementTree as ET
root = ET.parse(sys.argv[1]).getroot()
suites = [root] if root.tag == "testsuite" else list(root)
total = sum(int(s.get("tests", 0)) for s in suites)
bad = sum(int(s.get("failures", 0)) + int(s.get("errors", 0)) for s in suites)
skipped = sum(int(s.get("skipped", 0)) for s in suites)
print(total - bad - skipped, bad)
EOF
    )
  fi
  echo "windows tests: $passed passed, $failed failed"
  if [ "$failed" -ne 0 ] || [ "$passed" -eq 0 ]; then
    [ "$status" -ne 0 ] || status=1
  fi
  exit "$status"
}
trap summary EXIT
rm -f "$results"

scripts/build-windows.sh

# The Linux reference: the codec libraries and the Linux twins of the round-trip programs.
cmake -S . -B "$out/linux" -G Ninja --log-level=WARNING -DCMAKE_BUILD_TYPE=Release \
  -DBFT8_BUILD_TESTS=OFF -DBFT8_BUILD_TOOLS=OFF -DBFT8_BUILD_BENCH=OFF
cmake --build "$out/linux" -j "$jobs" --target bft8 bft8x
cmake -S tests/windows -B "$out/linux-programs" -G Ninja --log-level=WARNING
cmake --build "$out/linux-programs" -j "$jobs"

# The test programs that run under Wine, and the suite's ctest registration.
cmake -S tests/windows -B "$out/programs" -G Ninja --log-level=WARNING \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" -DBFT8_WINDOWS_BUILD="$out"
cmake --build "$out/programs" -j "$jobs"

export WINEPREFIX=$out/wineprefix WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
[ -d "$WINEPREFIX" ] && { wineserver -k 2>/dev/null || true; }  # a server left by an interrupted run
rm -rf "$WINEPREFIX" "$out/screens"
mkdir -p "$WINEPREFIX"

# One wineserver for the whole run keeps every start quick: it outlives each program by 30 s (so it
# also goes away by itself when a run is interrupted) and is stopped at the end.
# Unmanaged windows (no window manager on the virtual display) get their caption drawn by Wine, so
# the pictures of the message boxes show it.
xvfb-run -a -s "-screen 0 1280x1024x24" bash -c '
  set -u
  wineserver -p30
  timeout 300 wineboot --init >/dev/null 2>&1 || { echo "wineboot failed" >&2; wineserver -k; exit 1; }
  timeout 60 wine reg add "HKCU\\Software\\Wine\\X11 Driver" /v Managed /d N /f >/dev/null 2>&1
  ctest --test-dir "$1" --output-on-failure
  rc=$?
  wineserver -k
  exit $rc
' test-windows "$out/programs"
