#!/usr/bin/env bash
# Builds everything in release and runs the tonvel tool with the arguments
# given, from the caller's own folder (relative paths are the caller's).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/deps.sh"
(cd "$root" && cmake --preset release >/dev/null && cmake --build --preset release >&2)
exec "$root/build/release/bin/tonvel" "$@"
