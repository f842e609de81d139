#!/usr/bin/env bash
# Runs a representative part of the test suite under valgrind's memcheck on a
# release build: the ABI tests of activation, capture, render, playout, the
# echo canceller, the codecs, the services and the probe (each loads
# libTonvel.so or libGravik.so with dlopen, and valgrind follows into what a
# process loads), and the fuzz replays of the playout, the echo canceller and
# the codec handling, which feed the engine libraries the saved fuzz inputs,
# and the SRTP contexts' tests and fuzz replay (libsrtp2 is not built with
# the sanitizers, so memcheck is what sees its memory).
# Memcheck sees what the sanitizer builds do not: reads of uninitialised
# memory, and leaks in an optimised build. Any error or definite leak fails.
# About a minute on two cores.
#
# Usage: scripts/memcheck.sh [release build folder]   (default build/release)
# Environment: JOBS (build parallelism, default nproc).
set -euo pipefail
cd "$(dirname "$0")/.."
root="$PWD"
build="${1:-build/release}"
jobs="${JOBS:-$(nproc)}"

command -v valgrind >/dev/null || { echo "memcheck: valgrind is not installed (scripts/deps.sh)" >&2; exit 1; }

# program|arguments (a gtest filter where a case is too slow under valgrind).
runs=(
  "component_abi_test|"
  "capture_abi_test|"
  "render_abi_test|"
  "playout_abi_test|"
  "echo_canceller_abi_test|"
  "ccodecs_abi_test|"
  "services_abi_test|"
  "ipp_abi_test|"
  "probe_abi_test|"
  "playout_replay|$root/fuzz/corpus/playout"
  "echo_replay|$root/fuzz/corpus/echo"
  "codec_handling_replay|$root/fuzz/corpus/codec_handling"
  "srtp_test|"
  "srtp_unprotect_replay|$root/fuzz/corpus/srtp_unprotect"
)

[ -f "$build/CMakeCache.txt" ] || cmake --preset release -B "$build" >/dev/null
targets=()
for run in "${runs[@]}"; do targets+=("${run%%|*}"); done
# The ABI tests load these; building a test does not rebuild them by itself.
cmake --build "$build" -j "$jobs" --target "${targets[@]}" Tonvel Gravik tonvel-files

logs="$(mktemp -d /tmp/tonvel-memcheck-XXXXXX)"
valgrind_options=(
  --tool=memcheck --error-exitcode=1
  --leak-check=full --errors-for-leak-kinds=definite --show-leak-kinds=definite
  # Stacks stay readable after the tests unload the component library.
  --keep-debuginfo=yes --track-origins=yes --num-callers=40
)
failed=()
printf '%-26s %8s %10s %8s  %s\n' program seconds errors definite result
for run in "${runs[@]}"; do
  program="${run%%|*}"
  arguments="${run#*|}"
  log="$logs/$program.log"
  start=$SECONDS
  status=0
  # shellcheck disable=SC2086 # the arguments are words
  timeout 600 valgrind "${valgrind_options[@]}" --log-file="$log.valgrind" \
    "$build/bin/$program" $arguments >"$log" 2>&1 || status=$?
  errors="$(sed -n 's/.*ERROR SUMMARY: \([0-9]*\) errors.*/\1/p' "$log.valgrind" | tail -1)"
  definite="$(sed -n 's/.*definitely lost: \([0-9,]*\) bytes.*/\1/p' "$log.valgrind" | tail -1)"
  result=ok
  if [ $status -ne 0 ]; then
    result="FAILED (exit $status)"
    failed+=("$program")
  fi
  printf '%-26s %8s %10s %8s  %s\n' "$program" $((SECONDS - start)) "${errors:-?}" "${definite:-0}" "$result"
  if [ $status -ne 0 ]; then
    tail -n 20 "$log" >&2
    cat "$log.valgrind" >&2
  fi
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "memcheck: failures in: ${failed[*]} (logs in $logs)" >&2
  exit 1
fi
rm -rf "$logs"
echo "memcheck: no errors, no definite leaks"
