#!/usr/bin/env bash
# A private PulseAudio server for the tests: no hardware, no D-Bus, no user
# session. Everything lives in one folder: the runtime files, an anonymous
# native-protocol socket, the log and the process id.
#
#   scripts/pulse_server.sh start DIR   starts it, prints its address (unix:DIR/native)
#   scripts/pulse_server.sh stop DIR    stops the process whose id DIR/pid holds
#
# The server has one null sink, tonvel_null, at 48000 Hz stereo; its monitor
# is the default source, so what is played can be captured again. Exit 77
# when PulseAudio is not installed.
set -euo pipefail
command="${1:-}"
dir="${2:-}"
if [ -z "$command" ] || [ -z "$dir" ]; then
  echo "usage: $0 start|stop DIR" >&2
  exit 2
fi

case "$command" in
  start)
    if ! command -v pulseaudio >/dev/null; then
      echo "pulseaudio is not installed" >&2
      exit 77
    fi
    mkdir -p "$dir"
    dir="$(cd "$dir" && pwd)"
    # The socket comes last: once it exists, the devices do too.
    cat >"$dir/server.pa" <<PA
load-module module-null-sink sink_name=tonvel_null rate=48000 channels=2
set-default-sink tonvel_null
set-default-source tonvel_null.monitor
load-module module-native-protocol-unix socket=$dir/native auth-anonymous=1
PA
    # A clean environment: the server must not find a user's session bus,
    # configuration or cookie, and runs as root without --system.
    env -i PATH="$PATH" HOME="$dir" XDG_RUNTIME_DIR="$dir" XDG_CONFIG_HOME="$dir" \
      pulseaudio -n -F "$dir/server.pa" --daemonize=no --exit-idle-time=-1 \
      --use-pid-file=no --log-target=stderr >"$dir/log" 2>&1 &
    echo $! >"$dir/pid"
    for _ in $(seq 100); do
      if [ -S "$dir/native" ]; then
        echo "unix:$dir/native"
        exit 0
      fi
      if ! kill -0 "$(cat "$dir/pid")" 2>/dev/null; then break; fi
      sleep 0.05
    done
    echo "pulseaudio did not start; its log:" >&2
    cat "$dir/log" >&2
    exit 1
    ;;
  stop)
    [ -f "$dir/pid" ] || exit 0
    pid="$(cat "$dir/pid")"
    kill "$pid" 2>/dev/null || true
    for _ in $(seq 100); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.05
    done
    kill -9 "$pid" 2>/dev/null || true
    rm -f "$dir/pid"
    ;;
  *)
    echo "usage: $0 start|stop DIR" >&2
    exit 2
    ;;
esac
