#!/bin/sh
# The call report as a person sees it, in headless Chromium: a call's page
# with its four players, the same call's page without recordings, a fixture
# report holding every key the page reads, and the same with nothing measured
# over time. report_page_check.py
# checks each (no console error, every chart built with its axes and series,
# every player loading the call's duration) and keeps a screenshot in the
# build folder: call_report.png, call_report_no_wav.png, call_report_fixture.png,
# call_report_quiet.png.
# Skipped (exit 77) where there is no Chromium (or no Python to drive it).
set -eu
tool=$1; render=$2; fixture=$3; keep=$4
here=$(cd "$(dirname "$0")" && pwd)
browser=$(command -v chromium || command -v chromium-browser || true)
if [ -z "$browser" ]; then
  echo "skipped: no chromium on this machine (scripts/deps.sh installs Debian's when it can)"
  exit 77
fi
if ! command -v python3 >/dev/null; then
  echo "skipped: no python3 to drive the browser (scripts/deps.sh installs it)"
  exit 77
fi
work=$(mktemp -d); trap 'rm -rf "$work"' EXIT
check() { timeout 120 python3 "$here/report_page_check.py" "$browser" "$@"; }

"$tool" call --duration 3 --seed 3 --output "$work/call" 2>"$work/log" || { cat "$work/log"; exit 1; }
check "$work/call/report.html" "$keep/call_report.png" --charts 10 --audio 4
"$tool" call --duration 3 --seed 3 --no-wav --output "$work/nowav" 2>"$work/log" || { cat "$work/log"; exit 1; }
check "$work/nowav/report.html" "$keep/call_report_no_wav.png" --charts 10 --audio 0
"$render" "$fixture" "$work/fixture.html"
check "$work/fixture.html" "$keep/call_report_fixture.png" --charts 12 --complete
# The same report with nothing over time (no second measured, no event): the
# page says so in words where a chart would be blank.
python3 - "$fixture" "$work/quiet.json" <<'PY'
import json, sys
report = json.load(open(sys.argv[1]))
for d in report["directions"]:
    for second in d["mouth_to_ear"]["over_time"]:
        second["delay_ms"] = None
    d["packets_lost_at_ms"] = []
    for interval in d["playout_over_time"]:
        interval.update(late_frames=0, concealed_chunks=0, scaled_frames=0)
for c in report["cancellers"]:
    for second in c["erle_over_time"]:
        second["erle_db"] = None
json.dump(report, open(sys.argv[2], "w"))
PY
"$render" "$work/quiet.json" "$work/quiet.html"
check "$work/quiet.html" "$keep/call_report_quiet.png" --charts 8 --complete
