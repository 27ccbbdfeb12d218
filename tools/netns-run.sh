#!/bin/bash
# Runs a command inside a private test LAN made of two network namespaces:
#
#   PC namespace (the command, Wine and its wineserver run here)
#     lo up; t0 = 10.77.0.1/16; default route on t0 (limited broadcast needs one);
#     a private /etc/hosts in which this host's name resolves to 10.77.0.1.
#   Unit namespace (the fake units run here)
#     t1 = 10.77.0.2/16 (the fake units' control port listens here);
#     one macvlan per fake unit, u<N>, each with its own MAC and address:
#       unit N (1-based) = 10.77.<1 + (N-1)/254>.<1 + (N-1)%254>, MAC 02:77:00:00:<hi>:<lo>
#     so a static ARP entry with a unit's MAC really reaches that unit;
#     one more unit on a foreign subnet, as a unit at its factory default address:
#       unit N + 1 = 192.168.127.254/24 on u<N + 1>, MAC 02:77:c0:a8:7f:fe, its own
#       default route on that interface; the PC reaches it over its default route.
#
# Nothing here can reach the host's real interfaces. Needs root.
# Usage: tools/netns-run.sh <command> [args...]
# Environment for the command: TAVREX_PC_ADDR, TAVREX_UNIT_NETNS (nsenter --net=...), TAVREX_UNIT_COUNT, TAVREX_FAKEUNIT_CTRL,
# TAVREX_FOREIGN_UNIT (its number) and TAVREX_FOREIGN_UNIT_ADDR, WINEPREFIX, DISPLAY.
# Settings: TAVREX_UNIT_COUNT (default 300), TAVREX_FAKEUNITD (path of the fake-unit
# daemon, a native program; started in the unit namespace when it exists),
# TAVREX_WINEPREFIX (reuse a prefix instead of a fresh one), TAVREX_HOLD_DESKTOP (the
# desktop holder program; default build/win64/testing/desktop/hold_desktop.exe).
set -euo pipefail

if [ "${TAVREX_IN_NETNS:-}" != "1" ]; then
  if [ "$(id -u)" != "0" ]; then
    echo "netns-run: must run as root (unshare -n)" >&2
    exit 2
  fi
  exec unshare --net --mount --propagation private env TAVREX_IN_NETNS=1 "$0" "$@"
fi

here=$(cd "$(dirname "$0")/.." && pwd)
units=${TAVREX_UNIT_COUNT:-300}
foreign=$((units + 1))
foreign_addr=192.168.127.254

# --- unit namespace -------------------------------------------------------
unshare --net sleep infinity &
unit_ns_pid=$!
sleep 0.2
in_units() { nsenter --net=/proc/$unit_ns_pid/ns/net "$@"; }

ip link set lo up
ip link add t0 type veth peer name t1
ip link set t1 netns /proc/$unit_ns_pid/ns/net
ip addr add 10.77.0.1/16 dev t0
ip link set t0 up
ip route add default dev t0

in_units sysctl -q -w net.ipv4.conf.all.arp_ignore=1 net.ipv4.conf.all.arp_announce=2 \
  net.ipv4.conf.default.arp_ignore=1 net.ipv4.conf.default.arp_announce=2
{
  echo "link set lo up"
  echo "link set t1 up"
  echo "addr add 10.77.0.2/16 dev t1"
  for n in $(seq 1 "$units"); do
    hi=$(( 1 + (n - 1) / 254 )); lo=$(( 1 + (n - 1) % 254 ))
    printf 'link add u%d link t1 address 02:77:00:00:%02x:%02x type macvlan mode bridge\n' "$n" "$hi" "$lo"
    printf 'addr add 10.77.%d.%d/16 dev u%d\n' "$hi" "$lo" "$n"
    printf 'link set u%d up\n' "$n"
  done
  echo "link add u$foreign link t1 address 02:77:c0:a8:7f:fe type macvlan mode bridge"
  echo "addr add $foreign_addr/24 dev u$foreign"
  echo "link set u$foreign up"
} | in_units ip -batch -
in_units ip route add default dev t1
# Sockets bound to the foreign unit's interface find their way back to the PC here.
in_units ip route add default dev u$foreign metric 100

# The host name must resolve to the PC's test-LAN address (the library lists local
# addresses through it on NT-family versions).
hosts=$(mktemp)
{
  echo "127.0.0.1 localhost"
  echo "10.77.0.1 $(hostname) $(hostname -s 2>/dev/null || true)"
} > "$hosts"
mount --bind "$hosts" /etc/hosts

export TAVREX_PC_ADDR=10.77.0.1
export TAVREX_UNIT_NETNS=/proc/$unit_ns_pid/ns/net
export TAVREX_UNIT_COUNT=$units
export TAVREX_FOREIGN_UNIT=$foreign
export TAVREX_FOREIGN_UNIT_ADDR=$foreign_addr
export TAVREX_FAKEUNIT_CTRL=10.77.0.2:47000
export WINEDEBUG=${WINEDEBUG:--all}
export WINEPREFIX=${TAVREX_WINEPREFIX:-$(mktemp -d /tmp/tavrex-wine.XXXXXX)}
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"

if ! ip -4 addr show dev t0 | grep -q 10.77.0.1; then
  echo "netns-run: test LAN address missing" >&2
  exit 3
fi

fake_pid=""
fakeunitd=${TAVREX_FAKEUNITD:-$here/build/native/testing/fakeunit/fakeunitd}
if [ -x "$fakeunitd" ]; then
  # nsenter runs the daemon in its own process (no subshell), so $! is the daemon
  # and the clean-up below really stops it.
  nsenter --net=/proc/$unit_ns_pid/ns/net "$fakeunitd" --control 10.77.0.2:47000 --units "$foreign" \
    </dev/null >&2 &
  fake_pid=$!
fi

# Xvfb picks a free display number itself, so parallel runs do not collide.
xvfb_pid=""
if command -v Xvfb >/dev/null 2>&1; then
  dispfile=$(mktemp)
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$dispfile" >/dev/null 2>&1 &
  xvfb_pid=$!
  for _ in $(seq 1 100); do [ -s "$dispfile" ] && break; sleep 0.05; done
  export DISPLAY=:$(head -n1 "$dispfile")
  rm -f "$dispfile"
fi

cleanup() {
  /usr/lib/wine/wineserver -k >/dev/null 2>&1 || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" >/dev/null 2>&1 || true
  [ -n "$fake_pid" ] && kill "$fake_pid" >/dev/null 2>&1 || true
  kill "$unit_ns_pid" >/dev/null 2>&1 || true
  if [ -z "${TAVREX_WINEPREFIX:-}" ]; then rm -rf "$WINEPREFIX"; fi
  rm -f "$hosts"
}
trap cleanup EXIT

# One persistent wineserver for the whole run, started inside the PC namespace.
setsid /usr/lib/wine/wineserver -p >/dev/null 2>&1 &
# First use of a fresh prefix creates it (about 8 s); do it once, up front.
/usr/lib/wine/wine64 cmd /c exit >/dev/null 2>&1 || true
# There is no window manager on the Xvfb display: without this, Wine waits two
# seconds for one each time a top-level window is hidden.
/usr/lib/wine/wine64 reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null 2>&1 || true
# Keep the desktop process alive for the whole run (see testing/desktop): started
# here, it inherits no test's output pipe and never shuts down between two tests.
holder=${TAVREX_HOLD_DESKTOP:-$here/build/win64/testing/desktop/hold_desktop.exe}
if [ -n "${DISPLAY:-}" ] && [ -f "$holder" ]; then
  setsid /usr/lib/wine/wine64 "$holder" </dev/null >/dev/null 2>&1 &
  for _ in $(seq 1 100); do pgrep -f 'explorer.exe /desktop' >/dev/null && break; sleep 0.1; done
fi

set +e
"$@"
rc=$?
set -e
exit $rc
