#!/bin/bash
# Takes a screenshot of a Windows program running under Wine on the Xvfb display
# of the test LAN runner (tools/netns-run.sh; needs root).
#   tools/screenshot.sh <out.png> <program.exe> [args...]
# The program runs inside a Wine virtual desktop (so windows get their frames),
# is given TAVREX_SCREENSHOT_DELAY seconds (default 8) to settle, the whole
# screen is grabbed with ImageMagick's import, and the program is stopped.
set -euo pipefail
if [ "${TAVREX_IN_SCREENSHOT:-}" != "1" ]; then
  [ $# -ge 2 ] || { echo "usage: $0 <out.png> <program.exe> [args...]" >&2; exit 2; }
  exec env TAVREX_IN_SCREENSHOT=1 "$(dirname "$0")/netns-run.sh" "$0" "$@"
fi
out=$(realpath -m "$1")
shift
delay=${TAVREX_SCREENSHOT_DELAY:-8}
/usr/lib/wine/wine64 explorer /desktop=shot,1024x768 "$@" >/dev/null 2>&1 &
pid=$!
sleep "$delay"
import -window root "$out"
kill "$pid" >/dev/null 2>&1 || true
echo "screenshot: $out"
