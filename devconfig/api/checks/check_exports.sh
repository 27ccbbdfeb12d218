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
  # writes, actions, PPP and extended forms
  _dsc_SaveAndRestart@4 _dsc_Reset@8 _dsc_SaveAndRestart_Ex@12 _dsc_SetName@8
  _dsc_SetPassword@8 _dsc_SetWatchdog@8 _dsc_SetDebug@8 _dsc_SetConsole@8
  _dsc_SetTime@8 _dsc_SetTimeServer@8 _dsc_SetTimeZone@12 _dsc_SetPrivateKey@8
  _dsc_SetIP@12 _dsc_SetACL_old@8 _dsc_SetNetmask@12 _dsc_SetGateway@12
  _dsc_SetIPConfig@12 _dsc_SetIPLocation@12 _dsc_SetDNS@16 _dsc_SetSNMP@8
  _dsc_SetMailAlert@8 _dsc_SetSerialIOCtl@20 _dsc_SetSerialFIFO@12 _dsc_SetSerialInterface@12
  _dsc_SetSerialPortName@12 _dsc_SetOPMode@12 _dsc_SetDataPacking@12 _dsc_SetInactivityTime@12
  _dsc_SetTCPAlive@12 _dsc_SetDriverMode@12 _dsc_SetTCPSvrMode@12 _dsc_SetTCPCliMode@12
  _dsc_SetUDPMode@12 _dsc_SetIPFilter@12 _dsc_SetAlert@8 _dsc_SetPortAlert@12
  _dsc_SetMailAcount@12 _dsc_RetriveMailAcount@12 _dsc_ClearLog@4 _dsc_RunOrStopUserAp@8
  _dsc_ClearUserAP@4 _dsc_SetPPPConfig@12 _dsc_GetPPPConfig@12 _dsc_SetPPPAuthTable@12
  _dsc_GetPPPAuthTable@12 _dsc_SetPPPConfig_Ex@12 _dsc_GetPPPConfig_Ex@12 _dsc_SetPPPAuthTable_Ex@12
  _dsc_GetPPPAuthTable_Ex@12 _dsc_GetPPPStatus@12 _dsc_GetPPPStatistic@12 _dsc_GetConnection@12
  _dsc_GetEmodem@12 _dsc_SetConnection@12 _dsc_SetEmodem@12 _dsc_SetRTelnet@12
  _dsc_GetRTelnet@12 _dsc_SetDataPacking_Ex@12 _dsc_GetDataPacking_Ex@12 _dsc_SetDriverMode_Ex@12
  _dsc_GetDriverMode_Ex@12 _dsc_SetTCPSvrMode_Ex@12 _dsc_GetTCPServerMode_Ex@12 _dsc_SetTCPCliMode_Ex@12
  _dsc_GetTCPClientMode_Ex@12 _dsc_SetSysPerformance@8 _dsc_GetSysPerformance@8 _dsc_SetLCMResetProtect@8
  _dsc_GetLCMResetProtect@8 _dsc_GetSysUpTime@8
  # end of writes, actions, PPP and extended forms
)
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
# The DLL must be a 32-bit image.
"$objdump" -f "$dll" | grep -q 'file format pei-i386' || { echo "$dll is not a 32-bit image" >&2; status=1; }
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
