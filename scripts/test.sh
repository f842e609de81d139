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
ctest --preset release -j "$jobs"
ctest --preset asan -j "$jobs"
ctest --preset tsan -j "$jobs" -L threads
