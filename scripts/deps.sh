#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, only those that are missing.
# Usage: scripts/deps.sh [core] [tools] [python] [windows] [fuzz] [plot]   (no argument: all groups)
set -euo pipefail

declare -A groups=(
  [core]="cmake ninja-build g++ pkg-config libkissfft-dev libgtest-dev libgmock-dev libbenchmark-dev"
  [tools]="libsndfile1-dev libsamplerate0-dev libcairo2-dev help2man man-db portaudio19-dev libsqlite3-dev libmicrohttpd-dev chromium pulseaudio pulseaudio-utils libasound2-plugins libnats-dev nats-server libpq-dev postgresql libhamlib-dev libhamlib-utils bash-completion libfftw3-dev nlohmann-json3-dev tshark wireshark-common libmosquitto-dev mosquitto libsoapysdr-dev soapysdr0.8-module-audio python-cartopy-data"
  [python]="python3 python3-pytest python3-numpy python3-venv python3-setuptools python3-wheel python3-soundfile"
  [windows]="g++-mingw-w64-x86-64 wine64 wine xvfb xauth xdotool imagemagick x11-apps dpkg-dev"
  [fuzz]="clang-14 libclang-rt-14-dev"
  [plot]="python3-matplotlib valgrind"
)

wanted=("$@")
[ ${#wanted[@]} -eq 0 ] && wanted=(core tools python windows fuzz plot)

missing=()
for g in "${wanted[@]}"; do
  for p in ${groups[$g]}; do
    dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
  done
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "installing: ${missing[*]}" >&2
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${missing[@]}" >/dev/null
