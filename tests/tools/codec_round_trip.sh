#!/bin/sh
# The tool encodes a speech file with each codec and decodes it back to the
# same number of 20 ms frames at the codec's rate.
set -eu
tool=$1; speech8k=$2; speech16k=$3; wav48k=$4
work=$(mktemp -d); trap 'rm -rf "$work"' EXIT
check() {  # codec input expected-samples
    "$tool" encode "$1" "$2" "$work/c$1.bin" >/dev/null
    "$tool" decode "$1" "$work/c$1.bin" "$work/c$1.raw" >/dev/null
    got=$(($(wc -c < "$work/c$1.raw") / 2))
    [ "$got" -eq "$3" ] || { echo "codec $1: $got samples, expected $3"; exit 1; }
}
# 47202 samples at 8 kHz: 296 frames of 160 (the last one completed with silence).
check 4 "$speech8k" 47360
check 9 "$speech8k" 47360
# 42479 samples at 16 kHz: 133 frames of 320.
check 11 "$speech16k" 42560
# A WAV at the wrong sample rate is refused with a message, not encoded.
[ -f "$wav48k" ] || { echo "missing $wav48k"; exit 1; }
if "$tool" encode 10 "$wav48k" "$work/x.bin" 2>"$work/err"; then echo "48 kHz WAV encoded as 12 kHz"; exit 1; fi
grep -q "takes mono at 12000 Hz" "$work/err" || { echo "no reason given:"; cat "$work/err"; exit 1; }
[ ! -e "$work/x.bin" ] || { echo "a refused input left an output"; exit 1; }
echo "codec round trips: ok"
