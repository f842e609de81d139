#!/usr/bin/env bash
# Builds the benchmarks (release) and prints the performance table: ours / peer
# and before / peer per row, the median of 21 per-round ratios on one core;
# then the playouts' scaling across cores, and the RTP path per packet.
#   scripts/bench_table.sh [--rounds N]     (BENCH_CORE picks the core, default 0)
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
cmake --preset release >/dev/null
programs=(bench_g726 bench_convert bench_jitter_peer)
cmake --build --preset release -j "$(nproc)" --target "${programs[@]}" bench_playout_scaling bench_rtp_path >/dev/null
python3 scripts/bench_table.py "$@" "${programs[@]/#/build/release/bin/}"
echo
# Playouts across cores, a table of its own: BENCH_SCALING_CORES lists the
# cores, one a thread (default: every core the process may use, in order).
build/release/bin/bench_playout_scaling ${BENCH_SCALING_CORES:+--cores "$BENCH_SCALING_CORES"}
echo
# The RTP path per packet (pack and unpack, SRTP and plain) beside libsrtp's
# protect and unprotect alone and one G.726 frame's encode, on one core.
taskset -c "${BENCH_CORE:-0}" build/release/bin/bench_rtp_path
