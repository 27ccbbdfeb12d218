#!/bin/bash
# Checks a DLL's export table against a .def file: every "name @ordinal" line must be
# exported under that exact name at that ordinal, and nothing else may be exported.
# Usage: check_ordinals.sh <objdump> <dll> <def>
set -euo pipefail
objdump=$1 dll=$2 def=$3
want=$(awk '$2 ~ /^@[0-9]+$/ { sub("@", "", $2); print $2, $1 }' "$def" | sort)
dump=$("$objdump" -p "$dll")
base=$(awk '/^Ordinal Base/ { print $3 }' <<<"$dump")
# The name table: "[index] name" lines after its heading.
have=$(awk -v base="$base" '
  /\[Ordinal\/Name Pointer\] Table/ { on = 1; next }
  on && /^[ \t]*\[ *[0-9]+\]/ { gsub(/[\[\]]/, " "); print $1 + base, $2; next }
  on && NF == 0 { on = 0 }' <<<"$dump" | sort)
if [ "$want" != "$have" ]; then
  echo "export table of $dll differs from $def:"
  diff <(echo "$want") <(echo "$have") || true
  exit 1
fi
echo "$(wc -l <<<"$want") exports at their ordinals"
