#!/bin/sh
# The tool converts device audio to the engine's 8 kHz mono and back out to a
# device format, with the lengths the rates call for.
set -eu
tool=$1; speech16k=$2
work=$(mktemp -d); trap 'rm -rf "$work"' EXIT
"$tool" convert from-device "$speech16k" "$work/engine.raw" --format 16000:1:s16 >/dev/null
engine=$(($(wc -c < "$work/engine.raw") / 2))
frames=$(($(wc -c < "$speech16k") / 2))
[ $((frames / 2 - engine)) -le 1 ] && [ $((engine - frames / 2)) -le 1 ] ||
    { echo "from device: $engine samples for $frames frames at 16 kHz"; exit 1; }
"$tool" convert to-device "$work/engine.raw" "$work/device.raw" --format 48000:2:s16 >/dev/null
device=$(($(wc -c < "$work/device.raw") / 4))
[ $((device - engine * 6)) -le 6 ] && [ $((engine * 6 - device)) -le 6 ] ||
    { echo "to device: $device frames for $engine samples at 8 kHz"; exit 1; }
# A raw device input without its format is refused with a message.
if "$tool" convert from-device "$speech16k" "$work/x.raw" 2>/dev/null; then exit 1; fi
echo "convert round trip: ok"
