#!/bin/bash
# Quorlink's local address list under each Windows version class, and its refusal
# to load without an address. Runs inside tools/netns-run.sh (root, test LAN).
#
# The version is chosen per program through Wine's AppDefaults\<exe>\Version. For
# the test the PC gets a second address, 10.78.0.1, that its host name does not
# resolve to. A broadcast search sends from one socket per listed address, so the
# fake unit sees requests from two sockets (two source ports) when the library
# read the adapter table (NT x.2) and from one when it went by the host name.
# (Wine sends a broadcast from the interface's first address whatever address the
# socket is bound to, so the ports tell the sockets apart, not the addresses.)
#
# Then, in a namespace with loopback only and a host name that resolves to
# nothing (with a fresh Wine prefix, so its own wineserver runs there), a program
# that imports the library must not start.
# Usage: load_test.sh <wine64> <quorlink_probe.exe>
set -uo pipefail
wine=$1
probe=$2
exe=$(basename "$probe")
key="HKCU\\Software\\Wine\\AppDefaults\\$exe"

ctrl=${TAVREX_FAKEUNIT_CTRL:?run inside tools/netns-run.sh}
exec 3<>"/dev/tcp/${ctrl%:*}/${ctrl#*:}" || { echo "no fake-unit daemon at $ctrl"; exit 1; }
fake() {
  echo "$1" >&3
  reply=()
  while read -r line <&3; do
    case $line in
      ok*) return 0 ;;
      end) return 0 ;;
      err*) echo "fake units: $1: $line"; exit 1 ;;
      *) reply+=("$line") ;;
    esac
  done
}
fake "reset"
fake "unit 3 gen=1"

ip addr add 10.78.0.1/16 dev t0
no_resolv=$(mktemp)
cleanup() {
  ip addr del 10.78.0.1/16 dev t0 2>/dev/null
  rm -f "$no_resolv"
  "$wine" reg delete "$key" /f >/dev/null 2>&1
}
trap cleanup EXIT
trap 'exit 1' INT TERM

set_version() {
  if [ "$1" = default ]; then
    "$wine" reg delete "$key" /f >/dev/null 2>&1
  else
    "$wine" reg add "$key" /v Version /d "$1" /f >/dev/null 2>&1 || { echo "reg add failed"; exit 1; }
  fi
}

status=0
#        version  sockets the search sent from (= addresses listed)
cases=(
  "default  1"
  "win98    1"
  "nt40     1"
  "win2k    1"
  "winxp    1"
  "win2003  2"
  "vista    1"
  "win7     1"
  "win8     2"
  "win10    2"
)
# (Windows 8.1 and later report 6.2 to a program without a compatibility manifest.)
for c in "${cases[@]}"; do
  read -r version expected <<<"$c"
  set_version "$version"
  fake "clearlog"
  out=$(timeout -k 5 90 "$wine" "$probe" 2>&1)
  rc=$?
  fake "log"
  sources=$(printf '%s\n' "${reply[@]}" | grep ' port=4800 .* dst=255.255.255.255 ' | sed -n 's/.* src=\([0-9.:]*\) .*/\1/p' | sort -u | wc -l)
  verdict=ok
  grep -q "^found 1 local 10.7[78].0.1" <<<"$out" || verdict=FAIL
  grep -q "^identity 1" <<<"$out" || verdict=FAIL
  [ $rc -eq 0 ] || verdict=FAIL
  [ "$sources" = "$expected" ] || verdict=FAIL
  printf '%-8s search sent from %s socket(s) (expected %s) %s\n' "$version" "$sources" "$expected" "$verdict"
  if [ $verdict != ok ]; then
    echo "$out" | sed 's/^/    /'
    status=1
  fi
done

# No address at all: the program does not start, whichever way the list is made.
# The fresh prefix is made first, on its own: on a small, busy machine that alone
# may take minutes, and it must not eat the time of the probe runs. Each step is
# bounded, and the whole stays below the test's own time limit, so that this script
# ends itself, with its clean-up.
out=$(timeout -k 5 780 unshare --net --uts --mount bash -c "
  ip link set lo up
  hostname tavrex-unresolvable-host
  mount --bind '$no_resolv' /etc/resolv.conf
  export WINEPREFIX=\$(mktemp -d /tmp/tavrex-noaddr.XXXXXX)
  trap '/usr/lib/wine/wineserver -k 2>/dev/null; rm -rf \"\$WINEPREFIX\"' EXIT
  timeout -k 5 480 '$wine' cmd /c exit >/dev/null 2>&1
  for version in default win2003; do
    if [ \$version != default ]; then
      '$wine' reg add '$key' /v Version /d \$version /f >/dev/null 2>&1
    fi
    timeout -k 5 120 '$wine' '$probe' >/tmp/probe.\$\$ 2>&1
    echo \"\$version exit \$? \$(grep -c '^loaded' /tmp/probe.\$\$)\"
    rm -f /tmp/probe.\$\$
  done" 2>/dev/null)
for version in default win2003; do
  line=$(grep "^$version exit" <<<"$out")
  read -r _ _ rc loaded <<<"$line"
  if [ -n "$line" ] && [ "$rc" != 0 ] && [ "$loaded" = 0 ]; then
    echo "$version without an address: refused to start (exit $rc) ok"
  else
    echo "$version without an address: started anyway: $line FAIL"
    status=1
  fi
done
exit $status
