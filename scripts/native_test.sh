#!/usr/bin/env bash
# Native (Linux) tests of the code that has no Windows dependency (the MP3
# decoder): its unit and reference tests under AddressSanitizer and
# UndefinedBehaviorSanitizer.
set -euo pipefail
source "$(dirname "$0")/common.sh"

dir="$LUMI_BUILD/native-sanitize"
cmake -S "$LUMI_ROOT/native" -B "$dir" -DLUMI_SANITIZE=ON -DCMAKE_COMPILE_WARNING_AS_ERROR=ON >/dev/null
log "building the native tests (sanitizers)"
cmake --build "$dir" -j"$(nproc)" 2>&1 | grep -vE '^\[ *[0-9]+%\]' || true
[ "${PIPESTATUS[0]}" -eq 0 ] || { log "native build failed"; exit 1; }
ctest --test-dir "$dir" --output-on-failure
