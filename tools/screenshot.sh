#!/bin/bash
# Takes a screenshot of a Windows program running under Wine on the Xvfb display
# of the test LAN runner (tools/netns-run.sh; needs root).
#   tools/screenshot.sh <out.png> <program.exe> [args...]
# The program runs inside a Wine virtual desktop (so windows get their frames),
# is given TAVREX_SCREENSHOT_DELAY seconds (default 8) to settle, the whole
# screen is grabbed with ImageMagick's import, and the program is stopped.
# A program that captures one window of its own writes it as a BMP file to the
# path in TAVREX_SHOT_BMP (marvane_shots does, given a form name); then that
# window alone becomes the picture, as soon as it is there.
set -euo pipefail
if [ "${TAVREX_IN_SCREENSHOT:-}" != "1" ]; then
  [ $# -ge 2 ] || { echo "usage: $0 <out.png> <program.exe> [args...]" >&2; exit 2; }
  exec env TAVREX_IN_SCREENSHOT=1 "$(dirname "$0")/netns-run.sh" "$0" "$@"
fi
out=$(realpath -m "$1")
shift
delay=${TAVREX_SCREENSHOT_DELAY:-8}
export TAVREX_SHOT_BMP="$out.window.bmp"
rm -f "$TAVREX_SHOT_BMP"
/usr/lib/wine/wine64 explorer /desktop=shot,1024x768 "$@" >/dev/null 2>&1 &
pid=$!
for _ in $(seq 1 $((delay * 10))); do
  [ -s "$TAVREX_SHOT_BMP" ] && break
  sleep 0.1
done
if [ -s "$TAVREX_SHOT_BMP" ]; then
  convert "$TAVREX_SHOT_BMP" "$out"
  rm -f "$TAVREX_SHOT_BMP"
else
  import -window root "$out"
fi
kill "$pid" >/dev/null 2>&1 || true
echo "screenshot: $out"
