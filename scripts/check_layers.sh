#!/usr/bin/env bash
# Fails when an #include crosses a layer the wrong way. The layers, bottom up:
# platform/; component/ and diag/; the subsystems; services/; the component
# libraries (libtonvel/, probe/) on top. What each folder may include, and the
# contract set, come from cmake/layers.txt, the table CMake checks the link
# lines against: the two cannot disagree.
set -uo pipefail
cd "$(dirname "$0")/.."
layers=cmake/layers.txt

# Engine folder -> the engine folders (besides itself and the contract set) it
# may include; the folders in the table's order; the contract set as one
# pattern ("*" is any file name in its folder). Contract headers include only
# include/ and each other.
declare -A may_include=()
engine_folders=""
contract_entries=()
contract_set=""
while read -r line; do
  read -r kind name uses <<<"${line%%#*}"
  case "$kind" in
    layer)
      read -r _library uses <<<"$uses"
      may_include[$name]="$uses"
      engine_folders+="${engine_folders:+ }$name" ;;
    contract)
      contract_entries+=("$name")
      pattern=$(sed -e 's/[.]/\\./g' -e 's|[*]|[^/]+|g' <<<"$name")
      contract_set+="${contract_set:+|}$pattern" ;;
    '') ;;
    *)
      echo "$layers: a line is a layer or a contract, not \"$kind\"" >&2
      exit 1 ;;
  esac
done <"$layers"
contract_set="^($contract_set)\$"
# Operating-system headers the engine never includes: it reaches the system
# only through the contract set.
os_headers='^(unistd\.h|pthread\.h|dlfcn\.h|fcntl\.h|signal\.h|poll\.h|semaphore\.h|sys/.*|linux/.*)$'

failures=0
fail() {
  echo "$1:$2: includes \"$3\": $4" >&2
  failures=$((failures + 1))
}
fail_table() {
  echo "$layers: $1: $2" >&2
  failures=$((failures + 1))
}

# Prints "line<TAB>kind<TAB>header" for each include of a file; kind is q or a.
includes_of() {
  grep -n -E '^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"]' "$1" |
    sed -E 's/^([0-9]+):[[:space:]]*#[[:space:]]*include[[:space:]]*([<"])([^>"]+)[>"].*/\1\t\2\t\3/' |
    sed -e 's/\t"\t/\tq\t/' -e 's/\t<\t/\ta\t/'
}

# The folder a quoted header belongs to, as the layer table names it.
folder_of() {
  case "$1" in
    */*) echo "${1%%/*}" ;;
    *) echo "" ;;
  esac
}

sources() { git ls-files --cached --others --exclude-standard -- "$@" | grep -E '\.(h|hpp|c|cc|cpp)$'; }

# The table itself: every folder it names exists and every contract entry
# names a header.
for folder in $engine_folders ${may_include[*]}; do
  [ -d "$folder" ] || fail_table "$folder/" "the table names a folder that does not exist"
done
contract_files=""
for entry in "${contract_entries[@]}"; do
  matched=$(sources "$entry" | grep -E "$contract_set")
  [ -n "$matched" ] || fail_table "$entry" "a contract entry that names no header"
  contract_files+=" $matched"
done

# The contract set itself.
for file in $contract_files; do
  while IFS=$'\t' read -r line kind header; do
    [ "$kind" = q ] || continue
    [[ $header =~ $contract_set ]] ||
      fail "$file" "$line" "$header" "a contract header includes only include/ and the other contract headers"
  done < <(includes_of "$file")
done

# platform/ includes itself and the contract set, nothing else of the engine.
for file in $(sources platform); do
  while IFS=$'\t' read -r line kind header; do
    [ "$kind" = q ] || continue
    [[ $header == platform/* || $header =~ $contract_set ]] ||
      fail "$file" "$line" "$header" "platform/ may include nothing of the engine outside the contract set"
  done < <(includes_of "$file")
done

# The engine, folder by folder.
for file in $(sources $engine_folders); do
  own=$(folder_of "$file")
  [[ $file =~ $contract_set ]] && continue
  while IFS=$'\t' read -r line kind header; do
    if [ "$kind" = a ]; then
      [[ $header =~ $os_headers ]] &&
        fail "$file" "$line" "$header" "engine code reaches the operating system only through the contract set"
      continue
    fi
    [[ $header =~ $contract_set ]] && continue
    case "$header" in
      platform/kernel/* | platform/host/*)
        fail "$file" "$line" "$header" "engine code never includes platform/kernel/ or platform/host/"
        continue ;;
      platform/*)
        fail "$file" "$line" "$header" "engine code includes platform/ only through the contract set (platform/rt/)"
        continue ;;
    esac
    target=$(folder_of "$header")
    [ "$target" = "$own" ] && continue
    [[ " ${may_include[$own]} " == *" $target "* ]] ||
      fail "$file" "$line" "$header" "$own/ may include only ${may_include[$own]:-itself} (and the contract set): the layers run the other way"
  done < <(includes_of "$file")
done

# The application part of the tool: the published ABI, the platform's host
# surface, the tools' shared pieces and their media transport: tools/rtp/
# includes only itself, tools/srtp/ its own headers and the shared pieces.
# tools/hostile/, the network bed's hostile party, includes only itself and
# tools/rtp/: it is no part of the call, so it shares neither the call's code
# nor its keys' (an attacker has only the packets it saw), and nothing of the
# tool includes it.
for file in $(sources tools/tonvel tools/common tools/rtp tools/srtp tools/hostile); do
  own=$(dirname "$file")
  while IFS=$'\t' read -r line kind header; do
    [ "$kind" = q ] || continue
    case "$header" in
      tools/common/*) [ "$own" != tools/rtp ] && [ "$own" != tools/hostile ] && continue ;;
      tools/rtp/*) [ "$own" = tools/rtp ] || [ "$own" = tools/tonvel ] || [ "$own" = tools/hostile ] && continue ;;
      platform/host/*) [ "$own" = tools/tonvel ] && continue ;;
      tools/tonvel/*) [ "$own" = tools/tonvel ] && continue ;;
      tools/srtp/*) [ "$own" = tools/srtp ] || [ "$own" = tools/tonvel ] && continue ;;
      tools/hostile/*) [ "$own" = tools/hostile ] && continue ;;
    esac
    fail "$file" "$line" "$header" "$own/ includes only <tonvel/...>, platform/host/ (tools/tonvel), tools/common/ (not tools/rtp, tools/hostile), tools/rtp/ (itself, tools/tonvel, tools/hostile), tools/srtp/ (itself and tools/tonvel) and tools/hostile/ (itself)"
  done < <(includes_of "$file")
done

if [ "$failures" -ne 0 ]; then
  echo "layers: $failures wrong-way includes" >&2
  exit 1
fi
echo "layers: ok"
