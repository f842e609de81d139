#!/usr/bin/env bash
# Makes the two talkers of the default `tonvel call`, talker_a_16k.wav and
# talker_b_16k.wav: 30.00 s each, 16000 Hz mono 16-bit WAV, peak normalised
# to -3 dBFS, taking turns as two people on a call do.
#
# Each turn is one espeak-ng utterance of a few sentences, placed on the
# call's timeline by padding it to its start; a talker's turns are then mixed
# with 30 s of silence into one file, which sets its length (the turns never
# overlap within a talker, so the mix only scales them, and `norm` sets the
# level after).
# The first two turns are long single talk, so that each canceller hears
# seconds of the far talker alone before anything else happens; one turn of
# A starts before B's last one ends, the call's one stretch of double talk.
#
#   data/make_talkers.sh [FOLDER]   writes the two files into FOLDER
#                                   (default: this script's folder)
#
# Needs espeak-ng and sox (only to make these files, not to build or test);
# with espeak-ng 1.51 and sox 14.4.2 the files come out byte for byte as
# shipped (`-D`: no dither).
set -euo pipefail
out="$(cd "${1:-$(dirname "$0")}" && pwd)"
for tool in espeak-ng sox; do
  command -v "$tool" >/dev/null || { echo "$tool is not installed" >&2; exit 1; }
done
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
length=30

# talker FILE VOICE SPEED START TEXT [START TEXT ...]
talker() {
  local file="$1" voice="$2" speed="$3"
  shift 3
  local pieces=("$work/silence.wav") k=0
  sox -n -r 16000 -c 1 -e floating-point -b 32 "$work/silence.wav" trim 0 "$length"
  while [ $# -gt 0 ]; do
    espeak-ng -v "$voice" -s "$speed" -w "$work/turn$k.wav" "$2"
    # Float in between, so that only the final file is rounded to 16 bits.
    sox -D "$work/turn$k.wav" -e floating-point -b 32 "$work/piece$k.wav" \
      rate 16000 pad "$1"
    pieces+=("$work/piece$k.wav")
    k=$((k + 1))
    shift 2
  done
  sox -D -m "${pieces[@]}" -e signed-integer -b 16 "$out/$file" trim 0 "$length" norm -3
  rm -f "$work"/*.wav
}

talker talker_a_16k.wav en-us 160 \
  0.5 "Hello, this is Anna from the office. Can you hear me clearly now? I want to go over the plans for next week with you." \
  17.6 "Then let us keep Wednesday. I will book the small room." \
  25.6 "Yes, please bring both. Thank you, Ben."
talker talker_b_16k.wav en-gb-x-rp+m3 155 \
  8.8 "Yes, Anna, I hear you well. This is Ben, and it sounds fine here. Next week suits me, but Tuesday is full." \
  22.1 "Wednesday works. Shall I bring the figures from the last quarter, and the draft report too?"
(cd "$out" && sha256sum talker_a_16k.wav talker_b_16k.wav)
