#!/usr/bin/env bash
# Launcher menu figures under wine64 at 640x360 (restype 3) and 1920x1080
# (restype 0), one process per size since the modules' state is one-shot.
# usage: bench/menu_bench.sh [build-dir] [seconds]
#   build-dir: where menu_bench.exe was built (default build/x86_64); the
#   FFmpeg DLLs are copied beside it. WINEPREFIX and DISPLAY are used when
#   set; otherwise a prefix of its own, and an Xvfb is started for the run.
set -euo pipefail
source "$(dirname "$0")/../scripts/common.sh"

exe=$(bench_program menu_bench "${1:-}")
seconds=${2:-10}

wine_prefix_setup
display_setup
# Only what this script started is stopped; the Wine server ends by itself
# once its last program has.
trap '[ -n "${LUMI_STARTED_XVFB:-}" ] && kill "$LUMI_STARTED_XVFB" 2>/dev/null || true' EXIT

# The benchmark copies res\ from the folder it starts in.
cd "$LUMI_ROOT"
for restype in 3 0; do
  "$WINE64" "$exe" "$restype" "$seconds"
  echo
done
