#!/bin/sh
# The configure-time check of the link lines against cmake/layers.txt: a
# project of empty libraries linked as the table says configures; each case
# bends one link and expects the configure to stop with its reason.
set -eu
src=$1; cmake=$2
work=$(mktemp -d); trap 'rm -rf "$work"' EXIT

failed=0
# cache setting | expected: ok, or the reason printed
while IFS='|' read -r setting expected; do
    rm -rf "$work/build"
    status=0
    "$cmake" -S "$src/tests/layers/link_check" -B "$work/build" -DTONVEL_SOURCE_DIR="$src" \
        ${setting:+"-D$setting"} > "$work/out" 2>&1 || status=$?
    # CMake wraps long messages; the reason is matched on one line.
    tr '\n' ' ' < "$work/out" | tr -s ' ' > "$work/flat"
    if [ "$expected" = ok ]; then
        [ "$status" -eq 0 ] && continue
    elif [ "$status" -ne 0 ] && grep -qF -- "$expected" "$work/flat"; then
        continue
    fi
    echo "FAIL: '${setting:-as the table says}': expected '$expected', got status $status:" >&2
    cat "$work/out" >&2
    failed=1
done <<'CASES'
|ok
DROP_USE_libtonvel=diag;convert|ok
EXTRA_USE_codecs=echo|codecs/: tonvel_codecs links tonvel_echo, but the table lets codecs/ use only component diag: the layers run the other way
EXTRA_USE_component=diag|component/: tonvel_component links tonvel_diag, but the table lets component/ use nothing of the engine
DROP_USE_render=convert|render/: the table lets render/ use convert/, but tonvel_render does not link tonvel_convert
CASES
exit $failed
