#!/usr/bin/env bash
# Fails when a C or C++ file of ours differs from what clang-format makes of it
# (the style is .clang-format at the root). `scripts/check_format.sh --fix`
# formats them instead.
set -euo pipefail
cd "$(dirname "$0")/.."
mapfile -t files < <(git ls-files --cached --others --exclude-standard -- '*.h' '*.hpp' '*.c' '*.cc' '*.cpp' |
  while read -r f; do [ -f "$f" ] && echo "$f"; done)
if [ "${1:-}" = --fix ]; then
  clang-format -i "${files[@]}"
  exit 0
fi
if ! clang-format --dry-run --Werror "${files[@]}" 2>/tmp/tonvel-format.$$; then
  grep -E '^[^ ].*: (error|warning):' /tmp/tonvel-format.$$ | sed -E 's/:[0-9]+:[0-9]+: .*//' | sort -u |
    sed 's/^/not formatted: /' >&2
  rm -f /tmp/tonvel-format.$$
  echo "format: run scripts/check_format.sh --fix" >&2
  exit 1
fi
rm -f /tmp/tonvel-format.$$
echo "format: ok"
