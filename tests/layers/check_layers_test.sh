#!/bin/sh
# scripts/check_layers.sh on the source tree, then on a small tree of empty
# folders with the real layer table, where each case plants one include (or one
# table line) and expects the script to pass, or to refuse it with its reason.
set -eu
src=$1
"$src/scripts/check_layers.sh" >/dev/null

work=$(mktemp -d); trap 'rm -rf "$work"' EXIT
fixture() {
    rm -rf "$work/tree"; mkdir -p "$work/tree/scripts" "$work/tree/cmake"
    cp "$src/scripts/check_layers.sh" "$work/tree/scripts/"
    cp "$src/cmake/layers.txt" "$work/tree/cmake/"
    for folder in $(awk '$1 == "layer" { print $2 }' "$src/cmake/layers.txt") platform/rt platform/audio tools/common tools/srtp tools/hostile tools/tonvel; do
        mkdir -p "$work/tree/$folder"
    done
    for header in $(awk '$1 == "contract" { print $2 }' "$src/cmake/layers.txt" | sed 's/[*]/runtime_class/'); do
        echo '#pragma once' > "$work/tree/$header"
    done
    git -C "$work/tree" init -q
}

failed=0
# file | line planted in it | expected: ok, or the reason printed
while IFS='|' read -r file line expected; do
    fixture
    echo "$line" >> "$work/tree/$file"
    status=0
    "$work/tree/scripts/check_layers.sh" > "$work/out" 2>&1 || status=$?
    if [ "$expected" = ok ]; then
        [ "$status" -eq 0 ] && continue
    elif [ "$status" -eq 1 ] && grep -qF -- "$expected" "$work/out"; then
        continue
    fi
    echo "FAIL: $file gets '$line': expected '$expected', got status $status:" >&2
    cat "$work/out" >&2
    failed=1
done <<'CASES'
codecs/a.cpp|#include "component/module.h"|ok
codecs/a.cpp|#include "capture/capture.h"|codecs/ may include only component diag (and the contract set)
convert/a.cpp|#include "diag/trace.h"|convert/ may include only itself (and the contract set)
convert/a.cpp|#include "device/wave_format.h"|ok
render/a.cpp|#include "platform/rt/boundary.h"|ok
render/a.cpp|#include "platform/runtime/hstring.h"|engine code includes platform/ only through the contract set
diag/a.cpp|#include "platform/kernel/run_state.h"|engine code never includes platform/kernel/ or platform/host/
echo/a.cpp|#include <pthread.h>|engine code reaches the operating system only through the contract set
services/a.cpp|#include "libtonvel/exports.h"|services/ may include only component diag convert
libtonvel/a.cpp|#include "services/environment.h"|ok
probe/a.cpp|#include "device/initialize.h"|probe/ may include only component
device/wave_format.h|#include "device/initialize.h"|a contract header includes only include/ and the other contract headers
platform/audio/a.cpp|#include "codecs/ccodecs.h"|platform/ may include nothing of the engine outside the contract set
platform/audio/a.cpp|#include "device/audio_services.h"|ok
tools/common/a.cpp|#include "codecs/ccodecs.h"|tools/common/ includes only
tools/common/a.cpp|#include "tools/srtp/srtp_key.h"|tools/common/ includes only
tools/srtp/a.cpp|#include "tools/srtp/srtp_key.h"|ok
tools/srtp/a.cpp|#include "tools/common/command_line.h"|ok
tools/srtp/a.cpp|#include "codecs/ccodecs.h"|tools/srtp/ includes only
tools/srtp/a.cpp|#include "tools/tonvel/call_party.h"|tools/srtp/ includes only
tools/hostile/a.cpp|#include "tools/rtp/rtp_packet.h"|ok
tools/hostile/a.cpp|#include "tools/hostile/hostile_kinds.h"|ok
tools/hostile/a.cpp|#include "tools/srtp/srtp_session.h"|tools/hostile/ includes only
tools/hostile/a.cpp|#include "tools/common/command_line.h"|tools/hostile/ includes only
tools/hostile/a.cpp|#include "tools/tonvel/call_rtp.h"|tools/hostile/ includes only
tools/tonvel/a.cpp|#include "tools/hostile/hostile_kinds.h"|tools/tonvel/ includes only
tools/srtp/a.cpp|#include "tools/hostile/hostile_kinds.h"|tools/srtp/ includes only
cmake/layers.txt|layer ghost tonvel_ghost|the table names a folder that does not exist
cmake/layers.txt|contract device/missing.h|a contract entry that names no header
cmake/layers.txt|lyer codecs tonvel_codecs|a line is a layer or a contract
CASES
exit $failed
