#!/usr/bin/env bash
# Builds the libFuzzer harnesses with clang into build-fuzz/ (AddressSanitizer,
# UBSan) and runs each on a corpus seeded from the program's own encoders.
#   scripts/fuzz.sh [seconds]   each harness for that long (default 300)
#   scripts/fuzz.sh --short     each harness for a fixed number of inputs (the test command)
# Corpus and findings stay in build-fuzz/ (corpus/<harness>, findings/); the
# source tree and the system's temporary folder are left as they were. Exits non-zero on
# a finding; without clang it says so and exits 0.
set -euo pipefail
cd "$(dirname "$0")/.."
if ! command -v clang++ >/dev/null 2>&1; then
  echo "fuzz: clang++ not installed, fuzz harnesses skipped" >&2
  exit 0
fi
mode=time
seconds=300
runs=${ORV_FUZZ_RUNS:-20000}
case "${1:-}" in
  --short) mode=runs ;;
  "") ;;
  *) seconds=$1 ;;
esac
dir=build-fuzz
CC=clang CXX=clang++ cmake -S . -B "$dir" -G Ninja -DORV_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$dir" -j "$(nproc)" --target orv_fuzzers
bin=$dir/fuzz/bin
mkdir -p "$dir/corpus" "$dir/findings"
"$bin/orv-fuzz-seeds" "$dir/corpus" "$dir/bin/web"

harnesses=(command_frames param_blob sample_stream runtime_intake csv_session calibration_text
           hand_model_text hand_ik_profile profile glb_loader sensor_gltf headset_datagram take_archive)
if [ "$mode" = runs ]; then limit=(-runs="$runs"); else limit=(-max_total_time="$seconds"); fi
# Harnesses that need files make them under TMPDIR: here a folder of the build
# that goes at the end, so even a harness that dies leaves nothing behind.
export TMPDIR=$PWD/$dir/tmp
rm -rf "$TMPDIR"
mkdir -p "$TMPDIR"
trap 'rm -rf "$TMPDIR"' EXIT
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:allocator_may_return_null=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
# Each harness is one process; they run side by side, ORV_FUZZ_JOBS at a time.
jobs=${ORV_FUZZ_JOBS:-$(nproc)}
run_one() {
  local h=$1 corpus=$dir/corpus/$1 log=$dir/findings/$1.log start rc=0
  mkdir -p "$corpus"
  start=$(date +%s)
  # No -max_len: libFuzzer takes the largest seed's size (the models are 1.3 MB).
  "$bin/${h}_fuzzer" "${limit[@]}" -rss_limit_mb=2048 -timeout=10 \
    -artifact_prefix="$dir/findings/$h-" "$corpus" >"$log" 2>&1 || rc=$?
  if [ "$rc" = 0 ]; then
    echo "fuzz: $h: $(grep -oE '^#[0-9]+' "$log" | tail -1 | tr -d '#') inputs in $(( $(date +%s) - start )) s, no finding"
  else
    echo "fuzz: $h: FINDING (exit $rc), see $log" >&2
    grep -E 'ERROR|SUMMARY|^    #[0-9]' "$log" | head -20 >&2
    touch "$dir/findings/$h.failed"
  fi
}
rm -f "$dir"/findings/*.failed
running=0
for h in "${harnesses[@]}"; do
  run_one "$h" &
  running=$((running + 1))
  if [ "$running" -ge "$jobs" ]; then wait -n || true; running=$((running - 1)); fi
done
wait
# (find, not ls: with no finding ls fails and pipefail would end the script)
failed=$(find "$dir/findings" -maxdepth 1 -name '*.failed' -printf '%f\n' | sed 's/\.failed$//' | tr '\n' ' ')
if [ -n "$failed" ]; then
  echo "fuzz: findings in: $failed" >&2
  exit 1
fi
