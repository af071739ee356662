#!/usr/bin/env bash
# Stream figures under wine64 against the test RTSP server at 1280x720, 30 and
# 60 pictures a second: the player's own figures, then the real stream screen
# in a real window. The server listens on 127.0.0.1:554, so run it in a
# network namespace of its own:
#   unshare -n bash -c 'ip link set lo up; bash bench/player_bench.sh'
# usage: bench/player_bench.sh [build-dir] [seconds]
#   build-dir: where player_bench.exe was built (default build/x86_64).
#   WINEPREFIX, DISPLAY and the sound server are used when set; otherwise a
#   prefix of its own, and an Xvfb and a PulseAudio are started for the run.
set -euo pipefail
source "$(dirname "$0")/../scripts/common.sh"

exe=$(bench_program player_bench "${1:-}")
seconds=${2:-10}

wine_prefix_setup
display_setup
sound_setup
server=
cleanup() {
  [ -n "$server" ] && kill "$server" 2>/dev/null || true
  [ -n "${LUMI_STARTED_PULSE:-}" ] && pulseaudio --kill 2>/dev/null || true
  [ -n "${LUMI_STARTED_XVFB:-}" ] && kill "$LUMI_STARTED_XVFB" 2>/dev/null || true
}
trap cleanup EXIT

# The screen mode copies res\ from the folder it starts in.
cd "$LUMI_ROOT"
for fps in 30 60; do
  fifo=$(mktemp -u); mkfifo "$fifo"
  "$SYS_PYTHON" "$LUMI_ROOT/tests/e2e/rtsp_server.py" --address 127.0.0.1 --width 1280 --height 720 \
    --fps "$fps" >"$fifo" 2>/dev/null &
  server=$!
  read -r -t 30 line <"$fifo" || true
  rm -f "$fifo"
  [ "${line:-}" = READY ] || { log "the RTSP server did not start"; exit 1; }
  echo "== 1280x720 at $fps pictures/s"
  "$WINE64" "$exe" rtsp://127.0.0.1/live1.sdp "$seconds" "$fps"
  "$WINE64" "$exe" --screen 127.0.0.1 "$seconds" "$fps"
  kill "$server"; wait "$server" 2>/dev/null || true; server=
  echo
done
