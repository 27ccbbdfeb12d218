#!/bin/bash
# The test command: set-up, build of all flavours, then every test.
#   - static checks of the 32-bit binaries (export tables, PE headers): build/win32
#   - host tests of platform-free code with sanitizers, bounded fuzz runs: build/native
#   - the Windows tests under wine64, inside a private test LAN (tools/netns-run.sh)
# Needs root (apt-get, network namespaces). Exits non-zero on any failure.
set -uo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
[ "${TAVREX_SKIP_SETUP:-}" = "1" ] || tools/setup.sh || exit 1
tools/build.sh || exit 1

jobs=${TAVREX_TEST_JOBS:-4}
status=0
summary=()
run() {
  local name=$1; shift
  echo "=== $name ==="
  "$@"
  local rc=$?
  summary+=("$name: $([ $rc -eq 0 ] && echo passed || echo FAILED)")
  [ $rc -eq 0 ] || status=1
}
run "win32 static checks" ctest --test-dir build/win32 --output-on-failure -j "$jobs"
run "native tests"        ctest --test-dir build/native --output-on-failure -j "$jobs"
run "win64 tests (wine64, test LAN)" tools/netns-run.sh ctest --test-dir build/win64 --output-on-failure -j "$jobs"
echo
printf '%s\n' "${summary[@]}"
exit $status
