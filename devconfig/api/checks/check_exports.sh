#!/bin/bash
# Checks the export table of the 32-bit Quorlink.dll: every function built so far
# is exported under its decorated name (underscore, name, @, argument bytes), and
# no plain or wrongly decorated name slipped in.
# With a program that imports the DLL, also checks that its calls are bound to
# those decorated names (what the import library gives callers).
# Usage: check_exports.sh <objdump> <Quorlink.dll> [<importing program>]
set -euo pipefail
objdump=$1
dll=$2
importer=${3:-}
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
# Tests read here-strings, not pipes: with pipefail a grep -q that stops early would
# fail the writer of a pipe now and then.
expected_text=$(printf '%s\n' "${expected[@]}")
status=0
for n in "${expected[@]}"; do
  grep -qxF -- "$n" <<<"$names" || { echo "missing export: $n" >&2; status=1; }
done
while read -r n; do
  [[ "$n" =~ ^_[A-Za-z][A-Za-z0-9_]*@[0-9]+$ ]] || { echo "export not decorated: $n" >&2; status=1; }
done <<<"$names"
# Nothing beyond the lists: every exported name is an expected one, each listed once.
dups=$(sort <<<"$expected_text" | uniq -d)
[ -z "$dups" ] || { echo "listed twice: $dups" >&2; status=1; }
while read -r n; do
  grep -qxF -- "$n" <<<"$expected_text" || { echo "unexpected export: $n" >&2; status=1; }
done <<<"$names"
[ "$(wc -l <<<"$names")" -eq "${#expected[@]}" ] || { echo "export count $(wc -l <<<"$names") != ${#expected[@]} listed" >&2; status=1; }
# The complete library: 143 dsc_* calls and the four route functions.
[ "${#expected[@]}" -eq 147 ] || { echo "the lists name ${#expected[@]} exports, not the library's 147" >&2; status=1; }
# The DLL must be a 32-bit image.
grep -q 'file format pei-i386' <<<"$("$objdump" -f "$dll")" || { echo "$dll is not a 32-bit image" >&2; status=1; }
if [ -n "$importer" ]; then
  imports=$("$objdump" -p "$importer" | sed -n '/DLL Name: Quorlink.dll/,/^$/p' | awk 'NF >= 3 && $2 ~ /^[0-9]+$/ {print $3}')
  [ -n "$imports" ] || { echo "$importer imports nothing from Quorlink.dll" >&2; status=1; }
  while read -r n; do
    [ -z "$n" ] && continue
    grep -qxF -- "$n" <<<"$names" || { echo "$importer imports $n, which Quorlink.dll does not export" >&2; status=1; }
  done <<<"$imports"
fi
[ $status -eq 0 ] && echo "Quorlink exports: $(wc -l <<<"$names") decorated names, all expected present"
exit $status
