#!/bin/sh
# cmake --install puts the tool, the libraries and the headers in a prefix;
# the installed tool finds its component and its file commands, and an
# application builds against the prefix with find_package and pkg-config.
set -eu
build=$1; source=$2
work=$(mktemp -d); trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null
"$prefix/bin/tonvel" version >"$work/version" || { cat "$work/version"; exit 1; }
grep -q "component: $prefix/bin/../lib" "$work/version" || { echo "the installed tool loaded another component:"; cat "$work/version"; exit 1; }
[ "$("$prefix/bin/tonvel" probe --adapter 11.1)" = "45312 (11.1)" ] || { echo "the installed tool did not run its probe component"; exit 1; }
"$prefix/bin/tonvel" encode 4 "$source/data/speech_fox_8k_s16le.raw" "$work/fox.g726" 2>/dev/null
[ "$(wc -c < "$work/fox.g726")" -eq 23680 ] || { echo "the installed file commands did not run"; exit 1; }
# The call's page carries its chart library: nothing beside the installed tool.
"$prefix/bin/tonvel" call --duration 1 --no-wav --output "$work/call" 2>"$work/call.log" || { cat "$work/call.log"; exit 1; }
grep -q "uPlot (v1.6.32)" "$work/call/report.html" || { echo "the installed tool's page has no chart library"; exit 1; }
[ -s "$prefix/share/doc/Tonvel/uplot/LICENSE" ] || { echo "the chart library's licence was not installed"; ls -R "$prefix/share"; exit 1; }

cmake -S "$source/tests/tools/consumer" -B "$work/consumer" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/consumer" >/dev/null
"$work/consumer/consumer"

PKG_CONFIG_PATH=$prefix/lib/pkgconfig
export PKG_CONFIG_PATH
# shellcheck disable=SC2046
c++ -o "$work/by-pkg-config" "$source/tests/tools/consumer/consumer.cpp" \
    -DTONVEL_COMPONENT="\"$(pkg-config --variable=component tonvel-client)\"" \
    $(pkg-config --cflags --libs tonvel-client)
"$work/by-pkg-config"
echo "install: ok"
