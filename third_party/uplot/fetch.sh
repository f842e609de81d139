#!/bin/sh
# Fetches the vendored uPlot with npm and checks it; --check only checks the
# files already here against the SHA-256 sums in README.md.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
version=1.6.32
integrity=sha512-KIMVnG68zvu5XXUbC4LQEPnhwOxBuLyW1AHtpm6IKTXImkbLgkMy+jabjLgSLMasNuGGzQm/ep3tOkyTxpiQIw==
check() {
  grep -E '^\| [A-Za-z.]+ \| [0-9a-f]{64} \|$' "$here/README.md" | while read -r _ file _ sum _; do
    echo "$sum  $here/$file"
  done | sha256sum --check --quiet
}
if [ "${1:-}" = --check ]; then check; exit; fi
work=$(mktemp -d); trap 'rm -rf "$work"' EXIT
(cd "$work" && npm pack "uplot@$version" --silent >/dev/null)
got=sha512-$(openssl dgst -sha512 -binary "$work/uplot-$version.tgz" | base64 -w0)
[ "$got" = "$integrity" ] || { echo "uplot-$version.tgz: integrity $got, not $integrity" >&2; exit 1; }
tar -xzf "$work/uplot-$version.tgz" -C "$work"
cp "$work/package/dist/uPlot.iife.min.js" "$work/package/dist/uPlot.min.css" "$work/package/LICENSE" "$here/"
check
echo "uPlot $version in $here"
