#!/usr/bin/env bash
# Builds both targets and the shipped folder:
#   build/i686     the shipped 32-bit program
#   build/x86_64   the same sources for running the tests under wine64
#   dist/Lumivane  the 32-bit program, FFmpeg DLLs, res/ and config.xml (+ zip)
set -euo pipefail
source "$(dirname "$0")/common.sh"

bash "$LUMI_ROOT/scripts/deps.sh"

JOBS=$(nproc)
for target in i686-w64-mingw32 x86_64-w64-mingw32; do
  dir="$LUMI_BUILD/${target%%-*}"
  cmake -S "$LUMI_ROOT" -B "$dir" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$LUMI_ROOT/cmake/toolchain-$target.cmake" \
    -DLUMI_DEPS_FILE="$LUMI_CACHE/$target/deps.cmake" -DCMAKE_COMPILE_WARNING_AS_ERROR=ON >/dev/null
  log "building $target"
  quiet_build "$dir" -j"$JOBS" || { log "build of $target failed"; exit 1; }
  # The program and the tests find the FFmpeg DLLs beside them.
  cp -u "$(ffmpeg_prefix "$target")"/bin/*.dll "$dir/"
done

# Shipped folder: nothing but what the 32-bit program needs at run time.
ship="$LUMI_DIST/Lumivane"
rm -rf "$LUMI_DIST"; mkdir -p "$ship"
cp "$LUMI_BUILD/i686/lumivane.exe" "$ship/"
cp "$LUMI_BUILD"/i686/av*.dll "$LUMI_BUILD"/i686/sw*.dll "$ship/"
cp -r "$LUMI_ROOT/res" "$ship/res"
cp "$LUMI_ROOT/config/config.xml" "$ship/config.xml"
(cd "$LUMI_DIST" && zip -qr Lumivane.zip Lumivane)

"$SYS_PYTHON" "$LUMI_ROOT/scripts/check_pe.py" "$ship/lumivane.exe" PE32 "$ship"
"$SYS_PYTHON" "$LUMI_ROOT/scripts/check_pe.py" "$LUMI_BUILD/x86_64/lumivane.exe" PE32+ "$LUMI_BUILD/x86_64"
log "built: $ship (and $LUMI_DIST/Lumivane.zip)"
