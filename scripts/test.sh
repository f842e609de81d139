#!/usr/bin/env bash
# Checks the layering and formatting, builds and runs the whole test suite in release and under address+undefined
# sanitizers, then the threaded tests under the thread sanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
# Cheap checks first: includes that cross a layer the wrong way, formatting.
scripts/check_layers.sh
scripts/check_format.sh
jobs=$(nproc)
for preset in release asan tsan; do
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
done
# A private PulseAudio server (a null sink and its monitor) for the tests that
# need a real sound server; stopped by its process id when this script ends.
pulse_dir="$(mktemp -d /tmp/tonvel-test-pulse-XXXXXX)"
trap 'scripts/pulse_server.sh stop "$pulse_dir"; rm -rf "$pulse_dir"' EXIT
if address="$(scripts/pulse_server.sh start "$pulse_dir")"; then
  export TONVEL_TEST_PULSE_SERVER="$address"
  echo "PulseAudio for the tests at $address"
else
  echo "PulseAudio could not be started: the tests that need a sound server are skipped"
fi
ctest --preset release -j "$jobs"
ctest --preset asan -j "$jobs"
ctest --preset tsan -j "$jobs" -L threads
# Memory checking: the ABI tests and the fuzz replays of the release build
# under valgrind.
scripts/memcheck.sh build/release
# Bounded fuzzing: every fuzz target replays its saved corpus, then fuzzes
# FUZZ_SECONDS (60) from it; a crash input is kept as a named regression case.
scripts/fuzz_ci.sh build/fuzz
