#!/usr/bin/env bash
# Installs what is needed, builds, and runs every test (then, unless
# ORV_NO_SANITIZE=1, the tests again built with AddressSanitizer and UBSan;
# then, unless ORV_NO_FUZZ=1, every fuzz harness for a short run).
# A failing test is run once more before it counts: the live-glove tests run
# real pseudo-terminals and threads on a machine that may be busy.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
jobs=$(nproc)
scripts/build.sh build
xvfb-run -a -s "-screen 0 1600x1000x24" ctest --test-dir build --output-on-failure -j "$jobs" --timeout 300 --repeat until-pass:2
if [ "${ORV_NO_SANITIZE:-0}" != 1 ]; then
  scripts/build.sh build-asan -DORV_SANITIZE=address,undefined -DCMAKE_BUILD_TYPE=Debug
  ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
    xvfb-run -a -s "-screen 0 1600x1000x24" ctest --test-dir build-asan --output-on-failure -j "$jobs" --timeout 600 --repeat until-pass:2 -LE no-sanitize
fi

# --- Fuzzing: every libFuzzer harness for 20000 inputs (scripts/fuzz.sh --short;
# skipped with a note when clang is missing; ORV_NO_FUZZ=1 skips it) ---
if [ "${ORV_NO_FUZZ:-0}" != 1 ]; then
  scripts/fuzz.sh --short
fi
# --- end of fuzzing ---
