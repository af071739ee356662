#!/usr/bin/env bash
# Native (Linux) tests of the code that has no Windows dependency (the MP3
# decoder): its unit tests, the comparisons with mpg123 and the damaged-input
# suites under AddressSanitizer and UndefinedBehaviorSanitizer (g++), then a
# bounded libFuzzer run (clang) over the committed corpus.
set -euo pipefail
source "$(dirname "$0")/common.sh"

jobs=$(( $(nproc) < 4 ? $(nproc) : 4 ))

build() {  # build dir, target, cmake options...
  local dir=$1 target=$2; shift 2
  cmake -S "$LUMI_ROOT/native" -B "$dir" -DCMAKE_COMPILE_WARNING_AS_ERROR=ON "$@" >/dev/null
  quiet_build "$dir" --target "$target" -j"$jobs" || { log "native build failed ($dir)"; exit 1; }
}

status=0
dir="$LUMI_BUILD/native-sanitize"
log "building the native tests (g++, sanitizers)"
build "$dir" all -DLUMI_SANITIZE=ON
ctest --test-dir "$dir" -E '^mp3_native_tests$' --output-on-failure || status=1
# Verbose: the comparison prints each stream's RMS and largest error.
ctest --test-dir "$dir" -R '^mp3_native_tests$' --verbose || status=1

dir="$LUMI_BUILD/native-fuzz"
log "building the fuzz target (clang, libFuzzer, sanitizers)"
build "$dir" mp3_fuzz -DLUMI_SANITIZE=ON -DLUMI_FUZZ=ON \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
log "fuzzing the MP3 decoder for a minute"
ctest --test-dir "$dir" -R '^mp3_fuzz$' --output-on-failure || status=1
exit $status
