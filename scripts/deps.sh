#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the benchmarks need,
# only when some are missing. Runs as root (or through sudo when present).
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config binutils python3 util-linux
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev clang-format
  valgrind  # scripts/memcheck.sh
  vde2 nftables iproute2 iputils-ping  # scripts/netbed.sh
  libsrtp2-dev  # tools/srtp: secured RTP for the real call
  libopus-dev libspeexdsp-dev libsndfile1-dev libpulse-dev libcli11-dev nlohmann-json3-dev
  libvulkan-dev  # headers only: the loader is opened at run time, if present
  # peers measured beside our own code in bench/
  libspandsp-dev libavcodec-dev libsamplerate0-dev libsoxr-dev libwebrtc-audio-processing-dev
)

# Wanted but not needed: the browser the call report's test opens, and the
# sound server the live-device tests run against. Where they cannot be
# installed those tests say so and are skipped.
optional=(chromium pulseaudio)

installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }
missing=()
for p in "${packages[@]}"; do installed "$p" || missing+=("$p"); done
missing_optional=()
for p in "${optional[@]}"; do installed "$p" || missing_optional+=("$p"); done
[ ${#missing[@]} -eq 0 ] && [ ${#missing_optional[@]} -eq 0 ] && exit 0

sudo_cmd=()
[ "$(id -u)" -ne 0 ] && command -v sudo >/dev/null && sudo_cmd=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
if [ ${#missing[@]} -ne 0 ]; then
  echo "installing: ${missing[*]}"
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
if [ ${#missing_optional[@]} -ne 0 ]; then
  echo "installing (optional): ${missing_optional[*]}"
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing_optional[@]}" ||
    echo "could not install ${missing_optional[*]}; the tests that need them will be skipped"
fi
