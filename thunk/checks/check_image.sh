#!/bin/bash
# Checks the built 32-bit Thovak32.dll: a PE32 DLL that Windows 9x can load, entered at
# our own DllEntry (no C run time, no TLS directory), importing only KERNEL32's thunk
# services, with FreshPort in code and thk_ThunkData32 in a writable section holding
# "LS01", the check value the build was given, and "LB01".
# Usage: check_image.sh <objdump> <Thovak32.dll> <check value, 0x...>
set -u
objdump=$1 image=$2 check_value=$3
fail=0
check() {  # description, command...
  local what=$1; shift
  if "$@"; then echo "ok: $what"; else echo "FAILED: $what"; fail=1; fi
}
headers=$("$objdump" -p "$image") || { echo "FAILED: cannot read $image"; exit 1; }
sections=$("$objdump" -h "$image")
symbols=$("$objdump" -t "$image")

check "PE32 (x86) image" grep -q 'Magic.*010b.*(PE32)' <<<"$headers"
check "a DLL" grep -qxE '[[:space:]]*DLL' <<<"$headers"
# A Windows 9x loader refuses images that ask for a newer system.
subsys=$(awk '/^MajorSubsystemVersion/ {print $2}' <<<"$headers")
check "subsystem version 4 (got $subsys)" test "$subsys" = 4

base=$(awk '/^ImageBase/ {print $2}' <<<"$headers")
entry=$(awk '/^AddressOfEntryPoint/ {print $2}' <<<"$headers")
text_vma=$(awk '$2 == ".text" {print $4}' <<<"$sections")
dll_entry=$(awk '$NF == "_DllEntry@12" {print $(NF-1)}' <<<"$symbols")
# Symbol values of section 1 are offsets into .text.
check "entry point is DllEntry" test -n "$dll_entry" -a -n "$entry" -a \
  "$(( 0x$entry + 0x$base ))" = "$(( 0x$text_vma + ${dll_entry:-0} ))"

dlls=$(awk '/DLL Name:/ {print tolower($3)}' <<<"$headers" | sort -u | tr '\n' ' ')
check "imports from kernel32.dll only (got: $dlls)" test "$dlls" = "kernel32.dll "
imports=$(sed -n '/DLL Name:/,/^$/p' <<<"$headers" | awk 'NF == 3 && $2 ~ /^[0-9]+$/ {print $3}')
for name in ThunkConnect32 QT_Thunk; do
  check "imports $name" grep -qxF "$name" <<<"$imports"
done
check "no TLS directory" grep -qE '^Entry 9 0+ 0+ ' <<<"$headers"
check "no C run time sections" bash -c '! grep -qE "\.CRT|\.tls" <<<"$0"' "$sections"

# The export address of an ordinal, as an absolute address.
export_va() {
  local rva
  rva=$(awk -v ord="$1" '/^Export Address Table -- Ordinal Base/ { on = 1; next }
    on && /\+base\[/ { gsub(/[\[\]]/, " "); if ($3 == ord) { print $4; exit } }' <<<"$headers")
  [ -n "$rva" ] && printf '%x\n' $(( 0x$base + 0x$rva ))
}
# "name flags" of the section holding an address (objdump -h: a line with index, name,
# size and address, then a line of flags).
section_of() {
  local va=$(( 0x$1 )) idx name size vma rest flags
  while read -r idx name size vma rest && read -r flags; do
    [[ $idx =~ ^[0-9]+$ ]] || continue
    if (( va >= 0x$vma && va < 0x$vma + 0x$size )); then echo "$name $flags"; return; fi
  done < <(sed -n '/^Idx/,$p' <<<"$sections" | tail -n +2)
}

fresh=$(export_va 1)
check "FreshPort (ordinal 1) lies in code" bash -c 'grep -q "CODE" <<<"$0"' "$(section_of "${fresh:-0}")"

block=$(export_va 2)
block_section=$(section_of "${block:-0}")
check "thk_ThunkData32 (ordinal 2) lies in a writable data section (${block_section%% *})" \
  bash -c 'grep -q DATA <<<"$0" && ! grep -q READONLY <<<"$0"' "$block_section"
# The block's first 12 bytes: "LS01", the check value (little-endian), "LB01".
bytes=""
if [ -n "$block" ]; then
  bytes=$("$objdump" -s -j "${block_section%% *}" --start-address=0x$block --stop-address=$(( 0x$block + 12 )) "$image" |
    awk -v a="$block" '$1 == a { print $2 $3 $4 }')
fi
want_check=$(printf '%08x' $(( check_value )))
want="4c533031${want_check:6:2}${want_check:4:2}${want_check:2:2}${want_check:0:2}4c423031"
check "block holds LS01, check value $check_value and LB01 (got ${bytes:-nothing})" test "$bytes" = "$want"
exit $fail
