#!/usr/bin/env bash
# Sets everything up and runs all tests: builds both targets, starts an X
# display, a PulseAudio null sink and (for the stream tests) nothing else by
# itself -- the tests start their own RTSP server -- then runs the unit tests
# under wine64 through CTest and the end-to-end tests with pytest.
# Stops whatever it started.
set -euo pipefail
source "$(dirname "$0")/common.sh"

bash "$LUMI_ROOT/scripts/build.sh"
log "source format"
bash "$LUMI_ROOT/scripts/check_format.sh"
log "generated files against their generators"
bash "$LUMI_ROOT/scripts/make_res.sh" --check
bash "$LUMI_ROOT/scripts/make_icon.sh" --check

wine_prefix_setup
display_setup
sound_setup
trap services_teardown EXIT
export LUMI_BUILD_DIR="$LUMI_BUILD/x86_64"

status=0
log "unit tests (wine64, display $DISPLAY)"
ctest --test-dir "$LUMI_BUILD_DIR" --output-on-failure || status=1

log "native tests"
bash "$LUMI_ROOT/scripts/native_test.sh" || status=1

log "end-to-end tests"
# Debian's own interpreter: it has pytest and GStreamer's Python bindings.
"$SYS_PYTHON" -m pytest -p no:cacheprovider -q "$LUMI_ROOT/tests/e2e" "$@" || status=1
exit $status
