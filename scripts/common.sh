# Shared settings of the build, run and test scripts (sourced, not run).
LUMI_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
LUMI_CACHE=${LUMI_CACHE:-/var/cache/lumivane-deps}
LUMI_BUILD=${LUMI_BUILD:-$LUMI_ROOT/build}
LUMI_DIST=${LUMI_DIST:-$LUMI_ROOT/dist}
WINE64=${WINE64:-/usr/lib/wine/wine64}
SYS_PYTHON=/usr/bin/python3
export LUMI_ROOT LUMI_CACHE LUMI_BUILD LUMI_DIST WINE64

log() { printf '[lumivane] %s\n' "$*" >&2; }

# The FFmpeg build of a target (i686-w64-mingw32, ...) that scripts/deps.sh
# recorded for CMake.
ffmpeg_prefix() {
  sed -n 's/set(FFMPEG_PREFIX "\(.*\)")/\1/p' "$LUMI_CACHE/$1/deps.cmake"
}

# The unpacked Debian source tree of a package (ffmpeg, tinyxml) in the cache;
# scripts/deps.sh keeps one version of each.
src_dir() { find "$LUMI_CACHE/src" -maxdepth 1 -mindepth 1 -type d -name "$1-*" | head -n1; }

# cmake --build without its progress lines; its status is the build's, never
# the filter's (grep fails when it has nothing to print).
quiet_build() {
  cmake --build "$@" 2>&1 | { grep -vE '^\[ *[0-9]+%\]' || true; }
  return "${PIPESTATUS[0]}"
}

# A Wine prefix of each script's own (run, test, menu_bench, ...) under the
# cache, made once: fonts registered so DirectWrite finds "Tahoma", crash
# dialogs off so a crashing test program ends instead of waiting. Own
# prefixes mean own Wine servers: the wineserver -k that ends one script ends
# nothing of another's, such as the client run.sh started while the tests run
# (from this checkout or another). A preset WINEPREFIX is used as it is.
wine_prefix_setup() {
  export WINEPREFIX=${WINEPREFIX:-$LUMI_CACHE/wineprefix-$(basename "$0" .sh)}
  export WINEDEBUG=${WINEDEBUG:--all}
  export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
  # Wine's 3D command thread spins while nothing is drawn; without it the
  # client used a third less CPU per frame here (menu_bench, 640x360).
  export WINE_D3D_CONFIG=${WINE_D3D_CONFIG:-csmt=0}
  local stamp="$WINEPREFIX/.lumivane-ready"
  if [ -f "$stamp" ]; then return; fi
  log "making the Wine prefix $WINEPREFIX (once)"
  mkdir -p "$WINEPREFIX"
  DISPLAY= "$WINE64" wineboot -i >/dev/null 2>&1 || true
  "$(dirname "$WINE64")/wineserver" -w || true
  cp /usr/share/wine/fonts/tahoma.ttf /usr/share/wine/fonts/tahomabd.ttf "$WINEPREFIX/drive_c/windows/Fonts/" 2>/dev/null \
    || cp /usr/share/wine/fonts/tahoma.ttf "$WINEPREFIX/drive_c/windows/Fonts/"
  local reg='HKLM\Software\Microsoft\Windows NT\CurrentVersion\Fonts'
  "$WINE64" reg add "$reg" /v 'Tahoma (TrueType)' /t REG_SZ /d tahoma.ttf /f >/dev/null 2>&1
  [ -f "$WINEPREFIX/drive_c/windows/Fonts/tahomabd.ttf" ] && \
    "$WINE64" reg add "$reg" /v 'Tahoma Bold (TrueType)' /t REG_SZ /d tahomabd.ttf /f >/dev/null 2>&1
  "$WINE64" reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f >/dev/null 2>&1
  "$(dirname "$WINE64")/wineserver" -w || true
  touch "$stamp"
}

# A benchmark program of a build folder (default: the x86_64 build) with the
# FFmpeg DLLs put beside it; prints its path.
bench_program() {
  local build exe ffmpeg
  build=$(cd "${2:-$LUMI_BUILD/x86_64}" && pwd)
  exe="$build/$1.exe"
  [ -f "$exe" ] || { log "no $exe: build the $1 target first"; return 1; }
  ffmpeg=$(ffmpeg_prefix x86_64-w64-mingw32)
  cp -u "$ffmpeg"/bin/*.dll "$build/"
  echo "$exe"
}

# Starts Xvfb when no display answers; sets LUMI_STARTED_XVFB to its pid.
display_setup() {
  LUMI_STARTED_XVFB=
  if [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1; then return; fi
  local n pid
  for n in 99 98 97 96 95 94 93 92; do
    # A lock whose server is gone (killed without clean-up) is stale.
    if [ -e "/tmp/.X$n-lock" ]; then
      pid=$(tr -dc '0-9' < "/tmp/.X$n-lock")
      if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then continue; fi
      rm -f "/tmp/.X$n-lock" "/tmp/.X11-unix/X$n"
    fi
    Xvfb ":$n" -screen 0 "${LUMI_SCREEN:-1920x1200x24}" -nolisten tcp >/dev/null 2>&1 &
    LUMI_STARTED_XVFB=$!
    export DISPLAY=":$n"
    local i
    for i in $(seq 50); do xdpyinfo >/dev/null 2>&1 && return; sleep 0.1; done
    log "Xvfb on :$n did not come up"; kill "$LUMI_STARTED_XVFB" 2>/dev/null || true
  done
  log "no X display could be started"; return 1
}

# Starts PulseAudio with a null sink when no sound server answers.
sound_setup() {
  LUMI_STARTED_PULSE=
  if pactl info >/dev/null 2>&1; then
    pactl list short sinks | grep -q lumi_null || pactl load-module module-null-sink sink_name=lumi_null >/dev/null
    pactl set-default-sink lumi_null
    return
  fi
  pulseaudio --daemonize=yes --exit-idle-time=-1 --system=false --disallow-exit=false \
    -n --load=module-null-sink\ sink_name=lumi_null --load=module-native-protocol-unix >/dev/null 2>&1 || true
  local i
  for i in $(seq 50); do pactl info >/dev/null 2>&1 && break; sleep 0.1; done
  if pactl info >/dev/null 2>&1; then
    LUMI_STARTED_PULSE=1
    pactl set-default-sink lumi_null
  else
    log "PulseAudio could not be started; sound tests will fail"
  fi
}

# The Wine server ended is the one of this script's prefix.
services_teardown() {
  "$(dirname "$WINE64")/wineserver" -k 2>/dev/null || true
  [ -n "${LUMI_STARTED_PULSE:-}" ] && pulseaudio --kill 2>/dev/null || true
  [ -n "${LUMI_STARTED_XVFB:-}" ] && kill "$LUMI_STARTED_XVFB" 2>/dev/null || true
}
