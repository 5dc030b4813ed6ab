#!/usr/bin/env bash
# Installs what is needed, builds, and starts the program. Without a glove on a
# serial port it first starts two simulated gloves (left and right) on
# pseudo-terminals, lists them to the program through ORV_EXTRA_PORTS and has it
# run a two-glove session on them: with a display the main window opens with
# both ports chosen, the user "demo" logged in and the session streaming until
# the window is closed; without one a timed headless session runs
# (ORV_AUTO_SECONDS, 10 s) and the program exits. Extra arguments go to the
# program; ORV_SIM=1 forces the simulators, ORV_NO_AUTO=1 starts the program
# without the scripted session.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh build
bin=build/bin

have_glove=0
for p in /dev/ttyUSB* /dev/ttyACM*; do [ -e "$p" ] && have_glove=1; done
sims=()
rundir=""
cleanup() {
  for pid in "${sims[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  [ -n "$rundir" ] && rm -rf "$rundir"
}
trap cleanup EXIT INT TERM
if [ "$have_glove" = 0 ] || [ "${ORV_SIM:-0}" = 1 ]; then
  rundir=${XDG_RUNTIME_DIR:-/tmp}/orvelle-sim-$$
  mkdir -p "$rundir"
  for hand in left right; do
    "$bin/orvelle-glove-sim" --hand "$hand" --link "$rundir/glove-$hand" --log "$rundir/glove-$hand.log" >/dev/null &
    sims+=("$!")
  done
  for hand in left right; do
    for _ in $(seq 50); do [ -e "$rundir/glove-$hand" ] && break; sleep 0.1; done
  done
  export ORV_EXTRA_PORTS="$rundir/glove-left:$rundir/glove-right"
  echo "simulated gloves: $ORV_EXTRA_PORTS (logs in $rundir)"
fi

if [ -x "$bin/orvelle" ]; then
  if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
    export QT_QPA_PLATFORM=offscreen   # no display: run headless
  fi
  case "${QT_QPA_PLATFORM:-}" in
    offscreen*|minimal*) windowed=0 ;;
    *) windowed=1 ;;
  esac
  if [ ${#sims[@]} -gt 0 ] && [ "${ORV_NO_AUTO:-0}" != 1 ]; then
    # A scripted two-glove session on the simulators (ORV_NO_AUTO=1 to skip it).
    export ORV_AUTO_LEFT=${ORV_AUTO_LEFT:-${ORV_EXTRA_PORTS%%:*}}
    export ORV_AUTO_RIGHT=${ORV_AUTO_RIGHT:-${ORV_EXTRA_PORTS##*:}}
    if [ "$windowed" = 1 ] && [ -z "${ORV_AUTO_SECONDS:-}" ]; then
      export ORV_AUTO_STAY=1             # the window stays until it is closed
      export ORV_AUTO_USER=${ORV_AUTO_USER:-demo}
    else
      export ORV_AUTO_SECONDS=${ORV_AUTO_SECONDS:-10}
    fi
  fi
  "$bin/orvelle" "$@"
else
  # Until the program is built, show each simulated glove answering the version query.
  for port in ${ORV_EXTRA_PORTS//:/ }; do
    python3 tools/glove_probe.py "$port"
  done
fi
