#!/bin/bash
# Checks the export table of the 32-bit Quorlink.dll: every function built so far
# is exported under its decorated name (underscore, name, @, argument bytes), and
# no plain or wrongly decorated name slipped in.
# Usage: check_exports.sh <objdump> <Quorlink.dll>
set -euo pipefail
objdump=$1
dll=$2
expected=(
  _dsc_init@0 _dsc_end@0
  _dsc_SetSearchOpt@8 _dsc_LibSetTimeout@12 _dsc_LibSetProc@12 _dsc_LibSetUpgTimeout@8
  _dsc_set_quorlink_password_old@8
  _dsc_Attach@8 _dsc_Detach@4 _dsc_GetDSINFO@8 _dsc_UpdateDSINFO@8
  _dsc_EnumSearch@8 _dsc_EnumSearch_ex@16
  _DoSetIpNetEntry@12 _DoDeleteIpNetEntry@12 _DoSetIpForwardEntry@20 _DoDeleteIpForwardEntry@4
  _dsc_Login@8 _dsc_Logout@4
  _dsc_IPLocationStart@12 _dsc_IPLocationPoll@8 _dsc_IPLocationEnd@4
)
# Further groups of exports, one list file per group (checks/exports_<group>.txt,
# one decorated name per line).
for list in "$(dirname "$0")"/exports_*.txt; do
  [ -e "$list" ] || continue
  while read -r n; do [ -n "$n" ] && expected+=("$n"); done <"$list"
done
names=$("$objdump" -p "$dll" | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' | sed -n 's/^[[:space:]]*\[ *[0-9]*\] //p')
if [ -z "$names" ]; then
  echo "no named exports in $dll" >&2
  exit 1
fi
status=0
for n in "${expected[@]}"; do
  grep -qxF -- "$n" <<<"$names" || { echo "missing export: $n" >&2; status=1; }
done
while read -r n; do
  [[ "$n" =~ ^_[A-Za-z][A-Za-z0-9_]*@[0-9]+$ ]] || { echo "export not decorated: $n" >&2; status=1; }
done <<<"$names"
# Nothing beyond the lists: every exported name is an expected one, each listed once.
dups=$(printf '%s\n' "${expected[@]}" | sort | uniq -d)
[ -z "$dups" ] || { echo "listed twice: $dups" >&2; status=1; }
while read -r n; do
  printf '%s\n' "${expected[@]}" | grep -qxF -- "$n" || { echo "unexpected export: $n" >&2; status=1; }
done <<<"$names"
[ "$(wc -l <<<"$names")" -eq "${#expected[@]}" ] || { echo "export count $(wc -l <<<"$names") != ${#expected[@]} listed" >&2; status=1; }
# The DLL must be a 32-bit image.
"$objdump" -f "$dll" | grep -q 'file format pei-i386' || { echo "$dll is not a 32-bit image" >&2; status=1; }
[ $status -eq 0 ] && echo "Quorlink exports: $(wc -l <<<"$names") decorated names, all expected present"
exit $status
