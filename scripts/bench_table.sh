#!/usr/bin/env bash
# Builds the benchmarks (release) and prints the performance table: ours / peer
# and before / peer per row, the median of 21 per-round ratios on one core.
#   scripts/bench_table.sh [--rounds N]     (BENCH_CORE picks the core, default 0)
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
cmake --preset release >/dev/null
programs=(bench_g726 bench_convert bench_jitter_peer)
cmake --build --preset release -j "$(nproc)" --target "${programs[@]}" >/dev/null
exec python3 scripts/bench_table.py "$@" "${programs[@]/#/build/release/bin/}"
