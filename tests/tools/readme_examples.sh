#!/bin/sh
# Runs every README block marked as an example, as written, from the source
# folder: only the build folder and /tmp/ are replaced (by this build's folder
# and a scratch folder), so an example that drifts from the tool fails here.
set -eu
readme=$1; build=$2; source=$3
work=$(mktemp -d); trap 'rm -rf "$work"' EXIT
awk '
  /^<!-- example -->$/ { marked = 1; next }
  marked && /^```sh$/ { inside = 1; marked = 0; next }
  inside && /^```$/ { inside = 0; print "# end of example"; next }
  inside { print }
  { marked = marked && /^$/ }
' "$readme" > "$work/raw.sh"
[ -s "$work/raw.sh" ] || { echo "no marked examples in $readme"; exit 1; }
# /tmp/ first: the build folder itself may lie under /tmp/.
sed -e "s#/tmp/#$work/scratch/#g" -e "s#build/release#$build#g" "$work/raw.sh" > "$work/examples.sh"
mkdir "$work/scratch"
cd "$source"
sh -eux "$work/examples.sh" 2>"$work/log" || { cat "$work/log"; exit 1; }
echo "examples: $(grep -c '^# end of example' "$work/raw.sh") blocks ran"
