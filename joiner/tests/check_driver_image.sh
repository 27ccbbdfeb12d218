#!/bin/bash
# Checks the built x86 driver image: a 32-bit native-subsystem PE whose entry point is
# DriverEntry, with no C runtime and no static constructors, importing only the kernel
# and the HAL.
set -u
image=$1
objdump=${OBJDUMP:-objdump}
fail=0
check() {  # description, command...
  local what=$1; shift
  if "$@"; then echo "ok: $what"; else echo "FAILED: $what"; fail=1; fi
}
headers=$($objdump -p "$image") || { echo "FAILED: cannot read $image"; exit 1; }
symbols=$($objdump -t "$image")
sections=$($objdump -h "$image")

check "PE32 (x86) image" grep -q 'Magic.*010b.*(PE32)' <<<"$headers"
check "native subsystem" grep -qE 'Subsystem[[:space:]]+00000001' <<<"$headers"

entry=$(awk '/AddressOfEntryPoint/ {print $2}' <<<"$headers")
base=$(awk '/ImageBase/ {print $2}' <<<"$headers")
driver_entry=$(awk '$NF == "_DriverEntry@8" {print $(NF-1)}' <<<"$symbols")
text_vma=$(awk '$2 == ".text" {print $4}' <<<"$sections")
# Symbol values of section 1 are offsets into .text.
check "entry point is DriverEntry" test -n "$driver_entry" -a \
  "$(( 0x$entry + 0x$base ))" = "$(( 0x$text_vma + driver_entry ))"

dlls=$(awk '/DLL Name:/ {print tolower($3)}' <<<"$headers" | sort -u | tr '\n' ' ')
check "imports only ntoskrnl.exe and hal.dll (got: $dlls)" test "$dlls" = "hal.dll ntoskrnl.exe "
check "imports DriverEntry's kernel routines" grep -q 'IoCreateDevice' <<<"$headers"
check "no static constructors" bash -c '! grep -qE "\.ctors|\.CRT|\.tls" <<<"$0"' "$sections"
check "no exports of a C runtime" bash -c '! grep -qiE "msvcrt|ucrt|libgcc|libstdc" <<<"$0"' "$headers"
exit $fail
