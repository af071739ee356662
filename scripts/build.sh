#!/usr/bin/env bash
# Builds both targets and the shipped folder:
#   build/i686     the shipped 32-bit program
#   build/x86_64   the same sources for running the tests under wine64
#   dist/Lumivane  the 32-bit program, FFmpeg DLLs, res/, config.xml and the
#                  licences of FFmpeg, TinyXML and the mingw-w64 runtime in
#                  licenses/ (+ zip)
set -euo pipefail
source "$(dirname "$0")/common.sh"

# The licences of the FFmpeg DLLs beside the program and of the TinyXML inside
# it, and how to build those DLLs again: taken from the Debian sources they
# were built from and from the DLLs themselves (FFmpeg records its configure
# line in each library), so they name exactly what is shipped.
ship_licenses() {
  local folder=$1 dir="$1/licenses" ffsrc txsrc ffdeb txdeb config
  ffsrc=$(src_dir ffmpeg)
  txsrc=$(src_dir tinyxml)
  ffdeb=$(dpkg-parsechangelog -l "$ffsrc/debian/changelog" -S Version)
  txdeb=$(dpkg-parsechangelog -l "$txsrc/debian/changelog" -S Version)
  config=$(LC_ALL=C grep -aoh '[[:print:]]*--prefix=[[:print:]]*' "$folder"/avutil-*.dll | sort -u)
  if [ -z "$config" ] || [ "$(wc -l <<<"$config")" != 1 ]; then
    log "no single configure line found in $folder/avutil-*.dll"; exit 1
  fi
  mkdir -p "$dir"
  cp "$ffsrc/COPYING.LGPLv2.1" "$dir/FFmpeg-COPYING.LGPLv2.1.txt"
  cp "$ffsrc/LICENSE.md" "$dir/FFmpeg-LICENSE.md"
  cat >"$dir/FFmpeg.txt" <<EOF
FFmpeg in Lumivane
==================

DLLs:     $(cd "$folder" && echo *.dll)
Version:  FFmpeg $(cat "$ffsrc/VERSION")
Source:   Debian's source package ffmpeg, version $ffdeb (with Debian's patches)
Licence:  GNU Lesser General Public License version 2.1 or later
          (FFmpeg-COPYING.LGPLv2.1.txt; FFmpeg-LICENSE.md names the optional
          parts of FFmpeg under other licences: none of them is built in)

These DLLs are FFmpeg's own libraries, built unchanged from that source for
32-bit Windows with mingw-w64. lumivane.exe uses them only through FFmpeg's
public interface, so they may be replaced with FFmpeg libraries of the same
major versions (the numbers in the DLL names), built by anyone, changed or not.

To get the sources and build the DLLs again, on Debian with source entries
(deb-src) in APT's sources and the packages gcc-mingw-w64-i686-posix, make and
nasm installed:

    apt-get source ffmpeg=$ffdeb
    cd $(basename "$ffsrc")
    ./configure $config
    make
    make install

The configure line is the one these DLLs were built with (avutil_configuration()
returns it); --prefix only names the folder they were installed to: choose your
own. Once Debian's archive has moved on to a newer version, snapshot.debian.org
still has this one.
EOF
  # The compiler links its threads library (winpthreads) and start-up code
  # into the program; Debian's copyright file of those libraries lists their
  # notices.
  cat - /usr/share/doc/mingw-w64-i686-dev/copyright >"$dir/mingw-w64.txt" <<EOF
mingw-w64 in Lumivane
=====================

lumivane.exe contains parts of the mingw-w64 runtime (its start-up code and
the winpthreads library), linked in by the compiler from Debian's package
mingw-w64-i686-dev, version $(dpkg-query -W -f='${Version}' mingw-w64-i686-dev).
Their licences, as Debian's copyright file for the package states:

EOF
  cat - "$txsrc/debian/copyright" >"$dir/TinyXML.txt" <<EOF
TinyXML in Lumivane
===================

lumivane.exe contains TinyXML, built from Debian's source package tinyxml,
version $txdeb. TinyXML is under the zlib licence, as Debian's
copyright file for the package states:

EOF
}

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

# Shipped folder: nothing but what the 32-bit program needs at run time, and
# the licences that come with it.
ship="$LUMI_DIST/Lumivane"
rm -rf "$LUMI_DIST"; mkdir -p "$ship"
cp "$LUMI_BUILD/i686/lumivane.exe" "$ship/"
cp "$LUMI_BUILD"/i686/av*.dll "$LUMI_BUILD"/i686/sw*.dll "$ship/"
cp -r "$LUMI_ROOT/res" "$ship/res"
cp "$LUMI_ROOT/config/config.xml" "$ship/config.xml"
ship_licenses "$ship"
(cd "$LUMI_DIST" && zip -qr Lumivane.zip Lumivane)

"$SYS_PYTHON" "$LUMI_ROOT/scripts/check_pe.py" "$ship/lumivane.exe" PE32 "$ship"
"$SYS_PYTHON" "$LUMI_ROOT/scripts/check_pe.py" "$LUMI_BUILD/x86_64/lumivane.exe" PE32+ "$LUMI_BUILD/x86_64"
"$SYS_PYTHON" "$LUMI_ROOT/scripts/check_licenses.py" "$ship" "$LUMI_DIST/Lumivane.zip"
log "built: $ship (and $LUMI_DIST/Lumivane.zip)"
