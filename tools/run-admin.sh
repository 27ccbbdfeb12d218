#!/bin/bash
# Starts the administrator under Wine against a few fake units on a private test LAN:
# installs what is missing (tools/setup.sh, skipped with TAVREX_SKIP_SETUP=1), builds only
# what the run needs (the native fake-unit daemon; the win64 administrator, its library and
# the desktop holder), and runs it inside tools/netns-run.sh.
# Needs root (the test LAN is made of network namespaces).
#
#   tools/run-admin.sh [Marvane switches, e.g. /d]
#
# Settings:
#   TAVREX_RUN_UNITS   fake units that answer a search (default 3)
#   DISPLAY            when set and reachable, the window opens there; otherwise it runs on
#                      the runner's own Xvfb and a picture of the screen is written to
#                      TAVREX_RUN_SHOT (default build/run-admin.png) after 15 seconds.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)

if [ "${TAVREX_IN_RUN_ADMIN:-}" != "1" ]; then
  if [ "$(id -u)" != "0" ]; then
    echo "run-admin: needs root (the test LAN uses network namespaces); run it as root" >&2
    exit 2
  fi
  [ "${TAVREX_SKIP_SETUP:-}" = "1" ] || "$top/tools/setup.sh"
  TAVREX_FLAVOURS=native TAVREX_TARGETS=fakeunitd "$top/tools/build.sh"
  TAVREX_FLAVOURS=win64 TAVREX_TARGETS="Marvane Quorlink hold_desktop" "$top/tools/build.sh"
  view=""
  if [ -n "${DISPLAY:-}" ] && xdpyinfo -display "$DISPLAY" >/dev/null 2>&1; then view=$DISPLAY; fi
  exec env TAVREX_IN_RUN_ADMIN=1 TAVREX_VIEW_DISPLAY="$view" TAVREX_UNIT_COUNT="${TAVREX_UNIT_COUNT:-20}" \
    "$top/tools/netns-run.sh" "$0" "$@"
fi

# Inside the test LAN: make the first units answer as known models.
n=${TAVREX_RUN_UNITS:-3}
exec 5<>/dev/tcp/${TAVREX_FAKEUNIT_CTRL%:*}/${TAVREX_FAKEUNIT_CTRL#*:}
for i in $(seq 1 "$n"); do
  if [ $((i % 2)) = 1 ]; then hwid=0x527A; else hwid=0x529A; fi
  echo "unit $i gen=1 apid=0x80005201 hwid=$hwid" >&5
  read -r -t 10 answer <&5
done
exec 5>&-

work=$top/build/run-admin
mkdir -p "$work"
cp -f "$top/build/win64/admin/app/Marvane.exe" "$top/build/win64/admin/app/Quorlink.dll" "$work/"
cd "$work"
# Without a text table file the built-in texts are used.
args=("$@")
[ -f Wistal.dll ] || args=(/e "${args[@]}")

if [ -n "${TAVREX_VIEW_DISPLAY:-}" ]; then
  export DISPLAY=$TAVREX_VIEW_DISPLAY
  echo "run-admin: the administrator opens on $DISPLAY; $n fake units answer a Broadcast Search"
  /usr/lib/wine/wine64 explorer /desktop=marvane,1024x768 Marvane.exe "${args[@]}"
else
  echo "run-admin: no display; running on a private Xvfb ($DISPLAY)"
  /usr/lib/wine/wine64 explorer /desktop=marvane,1024x768 Marvane.exe "${args[@]}" &
  pid=$!
  sleep 15
  shot=${TAVREX_RUN_SHOT:-$top/build/run-admin.png}
  import -window root "$shot"
  echo "run-admin: screen picture in $shot; stop with Ctrl+C"
  wait "$pid"
fi
