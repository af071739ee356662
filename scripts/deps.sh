#!/usr/bin/env bash
# Installs what the build and the tests need and cross-builds the third-party
# libraries for both Windows targets into a cache outside the checkout.
# A second run with the same versions and options only checks the stamps.
set -euo pipefail
source "$(dirname "$0")/common.sh"

JOBS=$(nproc)
TARGETS=(i686-w64-mingw32 x86_64-w64-mingw32)

APT_PACKAGES=(
  g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix mingw-w64-tools
  wine64 wine xvfb xdotool x11-utils imagemagick
  pulseaudio pulseaudio-utils sox lame fonts-wine
  clang-format cmake make nasm dpkg-dev googletest python3-cairo fonts-dejavu-core zip unzip python3 python3-pytest python3-numpy python3-gi python3-gst-1.0
  gir1.2-gst-rtsp-server-1.0 gstreamer1.0-plugins-base gstreamer1.0-plugins-good
  gstreamer1.0-plugins-bad gstreamer1.0-plugins-ugly gstreamer1.0-libav gstreamer1.0-x
  # Native work on the MP3 decoder: sanitizers, fuzzing, reference decoders.
  g++ clang libclang-rt-14-dev pkg-config mpg123 libmpg123-dev libmad0-dev
)

# FFmpeg: only the RTSP client path and the decoders a server may send.
FFMPEG_OPTS=(
  --disable-static --enable-shared --disable-programs --disable-doc
  --disable-debug --disable-autodetect --enable-w32threads
  # The compiler's own runtime (libgcc, winpthread) goes inside the DLLs, so
  # the shipped folder needs no compiler DLL.
  --extra-ldflags=-static
  --disable-everything --disable-avfilter --disable-postproc
  --enable-avdevice --enable-swscale --enable-swresample --enable-network
  --enable-protocol=tcp,udp,rtp
  --enable-demuxer=rtsp,rtp,sdp
  --enable-decoder=h264,hevc,mpeg4,aac,aac_latm,mp3,mp3float,mp2,mp2float,opus
  --enable-decoder=pcm_s16be,pcm_s16le,pcm_s24be,pcm_u8,pcm_alaw,pcm_mulaw
  --enable-parser=h264,hevc,mpeg4video,aac,aac_latm,mpegaudio,opus
)

have_all_packages() {
  local missing
  missing=$(dpkg-query -W -f='${Status}\n' "${APT_PACKAGES[@]}" 2>&1 | grep -vc 'install ok installed' || true)
  [ "$missing" = 0 ]
}

install_packages() {
  if have_all_packages; then return; fi
  log "installing Debian packages"
  # Source entries are needed for apt-get source; Debian's deb822 file may lack them.
  if [ -f /etc/apt/sources.list.d/debian.sources ] && ! grep -q 'deb-src' /etc/apt/sources.list.d/debian.sources; then
    sed -i 's/^Types: deb$/Types: deb deb-src/' /etc/apt/sources.list.d/debian.sources
  fi
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${APT_PACKAGES[@]}" >/dev/null
}

ensure_source_entries() {
  if ! apt-get source --print-uris -qq tinyxml >/dev/null 2>&1; then
    if [ -f /etc/apt/sources.list.d/debian.sources ]; then
      sed -i 's/^Types: deb$/Types: deb deb-src/' /etc/apt/sources.list.d/debian.sources
    elif [ -f /etc/apt/sources.list ]; then
      sed -n 's/^deb /deb-src /p' /etc/apt/sources.list > /etc/apt/sources.list.d/lumivane-src.list
    fi
    apt-get update -qq
  fi
}

# Debian's source package, unpacked with its patches applied, once per version.
fetch_source() {
  local pkg=$1 dir="$LUMI_CACHE/src" ver
  mkdir -p "$dir"
  ver=$(apt-cache showsrc "$pkg" 2>/dev/null | awk '/^Version:/ && !v {v=$2} END {print v}')
  [ -n "$ver" ] || { log "no source package $pkg in the archive"; exit 1; }
  if [ ! -f "$dir/$pkg-$ver.fetched" ]; then
    log "fetching source of $pkg $ver"
    rm -rf "$dir/$pkg"-[0-9]* "$dir/$pkg"_*
    (cd "$dir" && apt-get source -qq "$pkg=$ver" >/dev/null 2>&1) || { log "apt-get source $pkg failed"; exit 1; }
    touch "$dir/$pkg-$ver.fetched"
  fi
}

build_ffmpeg() {
  local target=$1 src ver key prefix
  src=$(src_dir ffmpeg)
  ver=$(basename "$src")
  key=$(printf '%s %s %s\n' "$ver" "$target" "${FFMPEG_OPTS[*]}" | sha1sum | cut -c1-12)
  prefix="$LUMI_CACHE/$target/ffmpeg-$key"
  if [ -f "$prefix/.done" ]; then echo "$prefix"; return; fi
  log "building $ver for $target (takes a few minutes once)"
  local b="$LUMI_CACHE/build/ffmpeg-$target-$key"
  rm -rf "$b" "$prefix"; mkdir -p "$b"
  local arch=x86; [ "$target" = x86_64-w64-mingw32 ] && arch=x86_64
  (cd "$b" && "$src/configure" --prefix="$prefix" --enable-cross-compile \
      --arch=$arch --target-os=mingw32 --cross-prefix=$target- \
      "${FFMPEG_OPTS[@]}" >configure.log 2>&1 \
    && make -j"$JOBS" >make.log 2>&1 && make install >install.log 2>&1) \
    || { log "ffmpeg build failed, see $b"; tail -20 "$b"/*.log >&2; exit 1; }
  touch "$prefix/.done"
  rm -rf "$b"
  echo "$prefix"
}

build_tinyxml() {
  local target=$1 src ver key prefix
  src=$(src_dir tinyxml)
  ver=$(basename "$src")
  key=$(printf '%s %s nostl-static\n' "$ver" "$target" | sha1sum | cut -c1-12)
  prefix="$LUMI_CACHE/$target/tinyxml-$key"
  if [ -f "$prefix/.done" ]; then echo "$prefix"; return; fi
  log "building $ver for $target"
  rm -rf "$prefix"; mkdir -p "$prefix/include" "$prefix/lib" "$prefix/obj"
  # Debian's packaging patch that forces the STL build exists for its shared
  # library's ABI; the client links TinyXML statically without STL, so that one
  # patch is taken back out (the security fixes stay).
  local work="$prefix/obj/src" f
  cp -r "$src" "$work"
  (cd "$work" && patch -R -p1 -s < debian/patches/enforce-use-stl.patch)
  for f in tinyxml tinystr tinyxmlerror tinyxmlparser; do
    $target-g++ -O2 -c "$work/$f.cpp" -o "$prefix/obj/$f.o"
  done
  $target-ar rcs "$prefix/lib/libtinyxml.a" "$prefix"/obj/*.o
  cp "$work/tinyxml.h" "$work/tinystr.h" "$prefix/include/"
  rm -rf "$prefix/obj"
  touch "$prefix/.done"
  echo "$prefix"
}

wait_all() {
  local pid rc=0
  for pid in $(jobs -p); do wait "$pid" || rc=1; done
  [ $rc -eq 0 ] || { log "a dependency build failed"; exit 1; }
}

main() {
  install_packages
  ensure_source_entries
  fetch_source ffmpeg
  fetch_source tinyxml
  local t ff tx
  # Both FFmpeg builds at once: each is mostly serial configure and link time.
  for t in "${TARGETS[@]}"; do build_ffmpeg "$t" >/dev/null & done
  wait_all
  for t in "${TARGETS[@]}"; do
    ff=$(build_ffmpeg "$t")
    tx=$(build_tinyxml "$t")
    # Builds of other versions or options are dead weight in the cache.
    find "$LUMI_CACHE/$t" -mindepth 1 -maxdepth 1 -type d \( -name 'ffmpeg-*' -o -name 'tinyxml-*' \) \
      ! -path "$ff" ! -path "$tx" -exec rm -rf {} +
    # CMake reads the prefixes from here (-DLUMI_DEPS_FILE=...).
    printf 'set(FFMPEG_PREFIX "%s")\nset(TINYXML_PREFIX "%s")\n' "$ff" "$tx" > "$LUMI_CACHE/$t/deps.cmake.tmp"
    mv "$LUMI_CACHE/$t/deps.cmake.tmp" "$LUMI_CACHE/$t/deps.cmake"
  done
}

main "$@"
