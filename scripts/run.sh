#!/usr/bin/env bash
# Sets everything up and runs the client under Wine from a working folder of
# its own (build/run) holding config.xml and res/. When config.xml points at
# this machine (127.0.0.1), a local demo RTSP server is started too, so the
# play and view items show a live test stream.
set -euo pipefail
source "$(dirname "$0")/common.sh"

bash "$LUMI_ROOT/scripts/build.sh"
wine_prefix_setup
display_setup
sound_setup
demo=
cleanup() { [ -n "$demo" ] && kill "$demo" 2>/dev/null; services_teardown; }
trap cleanup EXIT

work="$LUMI_BUILD/run"
mkdir -p "$work"
cp -u "$LUMI_BUILD"/x86_64/lumivane.exe "$LUMI_BUILD"/x86_64/*.dll "$work/"
rm -rf "$work/res"; cp -r "$LUMI_ROOT/res" "$work/res"
[ -f "$work/config.xml" ] || cp "$LUMI_ROOT/config/config.xml" "$work/config.xml"

if grep -q 'ip="127\.0\.0\.1"' "$work/config.xml" && [ -f "$LUMI_ROOT/tests/e2e/rtsp_server.py" ]; then
  log "starting the demo stream at rtsp://127.0.0.1/live1.sdp"
  "$SYS_PYTHON" "$LUMI_ROOT/tests/e2e/rtsp_server.py" >/dev/null 2>&1 &
  demo=$!
fi
log "running the client on display $DISPLAY (config: $work/config.xml)"
cd "$work" && "$WINE64" lumivane.exe
