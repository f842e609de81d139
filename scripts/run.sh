#!/usr/bin/env bash
# Builds everything in release and runs the tonvel tool, from the caller's own
# folder (relative paths are the caller's). With no arguments it runs the main
# job, `tonvel call` with its defaults: a ten-second call between two parties
# through the whole engine, its recordings and report in ./tonvel-call/.
# Any arguments go to the tool instead, e.g. `scripts/run.sh call --codec 4`.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/deps.sh"
(cd "$root" && cmake --preset release >/dev/null && cmake --build --preset release >&2)
if [ $# -eq 0 ]; then
  set -- call
fi
exec "$root/build/release/bin/tonvel" "$@"
