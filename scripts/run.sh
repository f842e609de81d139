#!/usr/bin/env bash
# Builds everything in release and runs the main job of the tonvel tool.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
cmake --preset release >/dev/null
cmake --build --preset release
build/release/bin/tonvel "$@"
