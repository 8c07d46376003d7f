#!/usr/bin/env bash
# Cross-builds the Windows deliverables, bft8.dll, bft8x.dll and Brivane.exe, with MinGW-w64 into
# build/windows/dist/. KISS FFT is compiled from Debian's source package of the running suite, fetched
# once into build/windows/kissfft/ (a deb-src entry is added to apt's sources when none serves it).
# Usage: scripts/build-windows.sh   (BFT8_JOBS caps the parallel compile jobs; default all cores)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
out=$root/build/windows
jobs=${BFT8_JOBS:-$(nproc)}

scripts/deps.sh windows

SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"

# Makes `apt-get source kissfft` work: adds a deb-src line for this system's Debian suite unless
# some configured source already offers the package.
ensure_source_entry() {
  if apt-cache showsrc kissfft 2>/dev/null | grep -q '^Package: kissfft$'; then
    return
  fi
  local suite
  suite=$(. /etc/os-release && echo "${VERSION_CODENAME:?no VERSION_CODENAME in /etc/os-release}")
  echo "adding deb-src entries for $suite" >&2
  printf 'deb-src http://deb.debian.org/debian %s main\ndeb-src http://deb.debian.org/debian %s-updates main\n' \
    "$suite" "$suite" | $SUDO tee /etc/apt/sources.list.d/bft8-src.list >/dev/null
  $SUDO apt-get update -qq
}

# Prints the KISS FFT source folder, fetching and unpacking it first when it is not there yet. The
# version of the installed Linux package is preferred, so both builds run the same transform.
kissfft_source() {
  local dir=$out/kissfft src
  src=$(find "$dir" -mindepth 2 -maxdepth 2 -name kiss_fftr.c -printf '%h\n' 2>/dev/null | head -n 1)
  if [ -z "$src" ]; then
    ensure_source_entry
    rm -rf "$dir" && mkdir -p "$dir"
    local version want=kissfft
    version=$(dpkg-query -W -f='${Version}' libkissfft-dev 2>/dev/null || true)
    if [ -n "$version" ] && apt-cache showsrc kissfft | grep -qx "Version: $version"; then
      want="kissfft=$version"
    fi
    (cd "$dir" && apt-get source -qq "$want" >"$dir/fetch.log" 2>&1) ||
      { cat "$dir/fetch.log" >&2; echo "could not fetch the KISS FFT source" >&2; exit 1; }
    src=$(find "$dir" -mindepth 2 -maxdepth 2 -name kiss_fftr.c -printf '%h\n' | head -n 1)
    [ -n "$src" ] || { echo "the KISS FFT source package has no kiss_fftr.c" >&2; exit 1; }
  fi
  echo "$src"
}

kissfft=$(kissfft_source)

cmake -S . -B "$out/cross" -G Ninja --log-level=WARNING \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" \
  -DCMAKE_BUILD_TYPE=Release \
  -DBFT8_BUILD_TESTS=OFF -DBFT8_BUILD_TOOLS=OFF -DBFT8_BUILD_BENCH=OFF \
  -DBFT8_KISSFFT_SOURCE_DIR="$kissfft" \
  -DCMAKE_RUNTIME_OUTPUT_DIRECTORY="$out/dist"
cmake --build "$out/cross" -j "$jobs" --target bft8 bft8x Brivane

for f in bft8.dll bft8x.dll Brivane.exe; do
  [ -f "$out/dist/$f" ] || { echo "build/windows/dist/$f was not built" >&2; exit 1; }
done
echo "built bft8.dll, bft8x.dll and Brivane.exe in build/windows/dist/"
