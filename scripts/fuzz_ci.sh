#!/usr/bin/env bash
# Bounded fuzzing for CI. Builds the fuzz preset (clang, libFuzzer,
# address+undefined) and, for every fuzz target tonvel_fuzz() defines, replays
# its saved corpus fuzz/corpus/<name> and then fuzzes from it for FUZZ_SECONDS
# (default 60) in one job. New corpus entries go to a scratch folder, never to
# the repository. An input that crashes, leaks, times out or runs out of
# memory is kept as fuzz/corpus/<name>/crash-<sha1>, so that the target's
# replay test runs it from then on, and the script fails naming it. At the end
# it prints the executions each target ran.
#
# Usage: scripts/fuzz_ci.sh [build folder]   (default build/fuzz)
# Environment: FUZZ_SECONDS (per target; 0 replays only), FUZZ_TARGETS (names to run, e.g.
# "playout echo"; default all), JOBS (build parallelism, default nproc).
set -euo pipefail
cd "$(dirname "$0")/.."
root="$PWD"
build="${1:-build/fuzz}"
seconds="${FUZZ_SECONDS:-60}"
case "$seconds" in '' | *[!0-9]*) echo "fuzz_ci: FUZZ_SECONDS must be a whole number" >&2; exit 1 ;; esac
jobs="${JOBS:-$(nproc)}"
# A single input running longer than this is a hang, not a slow case.
unit_timeout=25

cmake --preset fuzz -B "$build" >/dev/null
mapfile -t targets < <(cmake --build "$build" --target help | sed -n 's/^\(fuzz_[A-Za-z0-9_]*\):.*/\1/p' | sort -u)
if [ ${#targets[@]} -eq 0 ]; then
  echo "fuzz_ci: no fuzz targets in $build (is the compiler clang?)" >&2
  exit 1
fi
if [ -n "${FUZZ_TARGETS:-}" ]; then
  wanted=()
  for name in $FUZZ_TARGETS; do
    found=0
    for target in "${targets[@]}"; do [ "$target" = "fuzz_$name" ] && found=1; done
    [ $found -eq 1 ] || { echo "fuzz_ci: no fuzz target named $name" >&2; exit 1; }
    wanted+=("fuzz_$name")
  done
  targets=("${wanted[@]}")
fi
cmake --build "$build" -j "$jobs" --target "${targets[@]}"

scratch="$(mktemp -d /tmp/tonvel-fuzz-XXXXXX)"
trap 'rm -rf "$scratch"' EXIT
bin="$(cd "$build" && pwd)/bin"

# The executions libFuzzer reports in a log: the final statistics, or the
# last "#N" status line when the run ended before printing them.
executions() {
  local n
  n="$(sed -n 's/^stat::number_of_executed_units: *\([0-9]*\).*/\1/p' "$1" | tail -1)"
  [ -n "$n" ] || n="$(sed -n 's/^#\([0-9]*\)[[:space:]].*/\1/p' "$1" | tail -1)"
  echo "${n:-0}"
}

# Keeps each artifact of a failed run as a named regression input and prints
# what it is; an input that is already in the corpus is only named.
keep_failures() {
  local name="$1" artifacts="$2" corpus="$3" kept=0 file kind sum existing
  for file in "$artifacts"/*; do
    [ -f "$file" ] || continue
    kind="$(basename "$file")"
    kind="${kind%%-*}"
    [ "$kind" = slow ] && continue  # slow-unit: reported by libFuzzer, not a failure
    sum="$(sha1sum "$file" | cut -d' ' -f1)"
    existing=""
    if [ -d "$corpus" ]; then
      for other in "$corpus"/*; do
        [ -f "$other" ] && [ "$(sha1sum "$other" | cut -d' ' -f1)" = "$sum" ] && existing="$other" && break
      done
    fi
    if [ -n "$existing" ]; then
      echo "fuzz_ci: $name: $kind on the saved input ${existing#"$root"/}" >&2
    else
      mkdir -p "$corpus"
      cp "$file" "$corpus/crash-$sum"
      echo "fuzz_ci: $name: $kind, input kept as fuzz/corpus/$name/crash-$sum" >&2
    fi
    kept=$((kept + 1))
  done
  [ $kept -gt 0 ]
}

failed=()
summary=()
for target in "${targets[@]}"; do
  name="${target#fuzz_}"
  corpus="$root/fuzz/corpus/$name"
  work="$scratch/$name"
  mkdir -p "$work/corpus" "$work/artifacts"
  options=(-artifact_prefix="$work/artifacts/" -timeout="$unit_timeout" -print_final_stats=1)

  # The saved inputs, each once, as the replay test runs them.
  replayed=0
  if [ -d "$corpus" ]; then
    mapfile -t inputs < <(find "$corpus" -maxdepth 1 -type f | sort)
    replayed=${#inputs[@]}
  else
    inputs=()
    echo "fuzz_ci: $name has no saved corpus (fuzz/corpus/$name): fuzzing from nothing" >&2
  fi
  if [ "$replayed" -gt 0 ]; then
    echo "== $name: replaying $replayed saved inputs"
    if ! "$bin/$target" "${options[@]}" "${inputs[@]}" >"$work/replay.log" 2>&1; then
      tail -n 60 "$work/replay.log" >&2
      # The input that failed is the last one started.
      last="$(sed -n 's/^Running: //p' "$work/replay.log" | tail -1)"
      keep_failures "$name" "$work/artifacts" "$corpus" ||
        echo "fuzz_ci: $name: failed on the saved input ${last#"$root"/}" >&2
      failed+=("$name (replay)")
      summary+=("$(printf '%-16s %8s %12s %10s  %s' "$name" "$replayed" "-" "-" "FAILED in replay")")
      continue
    fi
  fi

  if [ "$seconds" -eq 0 ]; then
    summary+=("$(printf '%-16s %8s %12s %10s  %s' "$name" "$replayed" "-" "-" "ok (replay only)")")
    continue
  fi
  # Fuzzing: new inputs go to the first folder, the scratch one. In jobs mode
  # libFuzzer writes the job's output to fuzz-0.log in the current folder.
  echo "== $name: fuzzing for $seconds s"
  status=0
  (cd "$work" && "$bin/$target" "${options[@]}" -max_total_time="$seconds" -jobs=1 \
    "$work/corpus" ${inputs[@]+"$corpus"}) >"$work/driver.log" 2>&1 || status=$?
  log="$work/fuzz-0.log"
  [ -f "$log" ] || log="$work/driver.log"
  runs="$(executions "$log")"
  added="$(find "$work/corpus" -type f | wc -l)"
  if [ $status -ne 0 ] || find "$work/artifacts" -type f ! -name 'slow-unit-*' | grep -q .; then
    tail -n 80 "$log" >&2
    keep_failures "$name" "$work/artifacts" "$corpus" ||
      echo "fuzz_ci: $name: libFuzzer failed (exit $status) without leaving an input" >&2
    failed+=("$name")
    result="FAILED"
  else
    result="ok"
  fi
  summary+=("$(printf '%-16s %8s %12s %10s  %s' "$name" "$replayed" "$runs" "$added" "$result")")
done

echo
echo "Fuzzing summary ($seconds s per target)"
printf '%-16s %8s %12s %10s  %s\n' target replayed executions new result
printf '%s\n' "${summary[@]}"
if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz_ci: failures in: ${failed[*]}" >&2
  exit 1
fi
