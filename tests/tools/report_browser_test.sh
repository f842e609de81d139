#!/bin/sh
# The call report renders in a real browser: headless Chromium loads the page,
# every chart is in the document it built, and a screenshot is kept beside the
# build for a person to look at. Skipped (exit 77) where there is no Chromium.
set -eu
tool=$1; keep=$2
browser=$(command -v chromium || command -v chromium-browser || true)
if [ -z "$browser" ]; then
  echo "skipped: no chromium on this machine (scripts/deps.sh installs Debian's when it can)"
  exit 77
fi
work=$(mktemp -d); trap 'rm -rf "$work"' EXIT
"$tool" call --duration 3 --seed 3 --output "$work/call" 2>"$work/log" || { cat "$work/log"; exit 1; }
flags="--headless --no-sandbox --disable-gpu --disable-dev-shm-usage --user-data-dir=$work/profile"
# shellcheck disable=SC2086
timeout 120 "$browser" $flags --dump-dom "file://$work/call/report.html" >"$work/dom" 2>/dev/null
charts=$(grep -o '<svg class="chart' "$work/dom" | wc -l)
[ "$charts" -eq 14 ] || { echo "the rendered page holds $charts charts, not 14"; exit 1; }
grep -q '<path d="M' "$work/dom" || { echo "the waveforms have no drawing"; exit 1; }
grep -q '<polyline' "$work/dom" || { echo "the line charts have no drawing"; exit 1; }
# shellcheck disable=SC2086
timeout 120 "$browser" $flags --window-size=1100,2600 --screenshot="$keep" "file://$work/call/report.html" \
  >/dev/null 2>&1
[ -s "$keep" ] || { echo "no screenshot was made"; exit 1; }
echo "report: $charts charts rendered; screenshot in $keep"
