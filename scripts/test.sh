#!/usr/bin/env bash
# Installs what is needed, builds, and runs every test: in the normal build,
# then (unless ORV_NO_SANITIZE=1) built with AddressSanitizer and UBSan, and
# built with ThreadSanitizer; then (unless ORV_NO_FUZZ=1) every fuzz harness
# for a short run. A failing test fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
jobs=$(nproc)
root=$PWD

# run_pass NAME BUILD-DIR TIMEOUT: the whole suite in one build, under a
# virtual display (the OpenGL and window tests need one).
run_pass() {
  local name=$1 dir=$2 timeout=$3
  local start=$SECONDS status=0
  xvfb-run -a -s "-screen 0 1600x1000x24" \
    ctest --test-dir "$dir" --output-on-failure -j "$jobs" --timeout "$timeout" || status=$?
  echo "test.sh: $name pass: $((SECONDS - start)) s, exit $status"
  return "$status"
}

start=$SECONDS
scripts/build.sh build
echo "test.sh: normal build: $((SECONDS - start)) s"
run_pass normal build 300

if [ "${ORV_NO_SANITIZE:-0}" != 1 ]; then
  start=$SECONDS
  scripts/build.sh build-asan -DORV_SANITIZE=address,undefined -DCMAKE_BUILD_TYPE=Debug
  echo "test.sh: address build: $((SECONDS - start)) s"
  ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
    run_pass address build-asan 600

  start=$SECONDS
  scripts/build.sh build-tsan -DORV_SANITIZE=thread -DCMAKE_BUILD_TYPE=Debug
  echo "test.sh: thread build: $((SECONDS - start)) s"
  # Debian's Qt and glib are not built with the sanitizer: their own memory
  # accesses are ignored and tests/tsan.supp names the frames whose locking it
  # cannot see. Children of a test only exec. Any report fails its test.
  TSAN_OPTIONS="suppressions=$root/tests/tsan.supp ignore_noninstrumented_modules=1 die_after_fork=0 halt_on_error=1 exitcode=66 second_deadlock_stack=1" \
    run_pass thread build-tsan 600
fi

# --- Fuzzing: every libFuzzer harness for 20000 inputs (scripts/fuzz.sh --short;
# skipped with a note when clang is missing; ORV_NO_FUZZ=1 skips it) ---
if [ "${ORV_NO_FUZZ:-0}" != 1 ]; then
  start=$SECONDS
  scripts/fuzz.sh --short
  echo "test.sh: fuzz pass: $((SECONDS - start)) s"
fi
# --- end of fuzzing ---
