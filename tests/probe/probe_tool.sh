#!/bin/sh
# tonvel probe prints the level as the application sees it, on scripted
# adapters; a bad adapter name is a usage error and a missing library a failure.
set -eu
tool=$1
check() {
  expected=$1; shift
  got=$("$tool" probe "$@")
  [ "$got" = "$expected" ] || { echo "tonvel probe $*: got '$got', expected '$expected'"; exit 1; }
}
check "45312 (11.1)" --adapter 11.1
check "37120 (9.1)" --adapter 9.1
check "41216 (10.1)" --adapter 10.1
check "-1 (no hardware device)" --adapter none
"$tool" probe >/dev/null
status=0; "$tool" probe --adapter 12.0 >/dev/null 2>&1 || status=$?
[ "$status" -eq 2 ] || { echo "a bad adapter gave exit $status, not 2"; exit 1; }
status=0; GRAVIK_LIBRARY=/nonexistent/libGravik.so "$tool" probe >/dev/null 2>&1 || status=$?
[ "$status" -eq 1 ] || { echo "a missing library gave exit $status, not 1"; exit 1; }
echo "probe tool: ok"
