#!/bin/sh
# Runs a program on a display of its own of the given size (WIDTHxHEIGHT)
# under the openbox window manager, which maximises windows as a desktop does.
# Usage: at_screen.sh 1280x720 program [args...]
size=$1
shift
if ! command -v openbox >/dev/null 2>&1; then
  echo "at_screen.sh: openbox is missing (scripts/install-deps.sh installs it)" >&2
  exit 1
fi
exec xvfb-run -a -s "-screen 0 ${size}x24" sh -c '
  openbox >/dev/null 2>&1 &
  wm=$!
  "$@"
  rc=$?
  kill $wm 2>/dev/null
  exit $rc' at_screen "$@"
