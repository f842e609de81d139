#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the benchmarks need,
# only when some are missing. Runs as root (or through sudo when present).
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config binutils
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev clang-format
  libopus-dev libspeexdsp-dev libsndfile1-dev libcli11-dev nlohmann-json3-dev
  # peers measured beside our own code in bench/
  libspandsp-dev libavcodec-dev libsamplerate0-dev libsoxr-dev
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "installing: ${missing[*]}"
sudo_cmd=()
[ "$(id -u)" -ne 0 ] && command -v sudo >/dev/null && sudo_cmd=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
