#!/bin/bash
# Configures and builds the three flavours:
#   build/win32  - the shipped 32-bit binaries (i686-w64-mingw32, warnings are errors)
#   build/win64  - Oskarel and the test build of everything (x86_64-w64-mingw32)
#   build/native - platform-free code for the host: sanitizer tests, fuzz targets,
#                  and the fake-unit daemon of the test LAN
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
jobs=${TAVREX_JOBS:-$(nproc)}
cfg() {
  local dir=$1; shift
  cmake -S "$top" -B "$top/build/$dir" -G Ninja -DCMAKE_BUILD_TYPE=${TAVREX_BUILD_TYPE:-RelWithDebInfo} "$@" >/dev/null
  # TAVREX_TARGETS builds only these targets (and what they need).
  cmake --build "$top/build/$dir" -j "$jobs" ${TAVREX_TARGETS:+--target $TAVREX_TARGETS}
}
flavours=${TAVREX_FLAVOURS:-"native win32 win64"}
for f in $flavours; do
  case $f in
    win32)  cfg win32 -DCMAKE_TOOLCHAIN_FILE="$top/cmake/mingw-i686.cmake" ;;
    win64)  cfg win64 -DCMAKE_TOOLCHAIN_FILE="$top/cmake/mingw-x86_64.cmake" ;;
    native) cfg native -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ ;;
    *) echo "build: unknown flavour $f" >&2; exit 2 ;;
  esac
done
