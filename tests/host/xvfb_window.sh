#!/usr/bin/env bash
# Runs the real-window test on a virtual X display (with a second argument, the window's
# screenshot is kept there). Skipped (exit 77) without xvfb-run.
set -euo pipefail
test_binary=$1
if ! command -v xvfb-run >/dev/null; then
  echo "xvfb-run is missing (Debian's xvfb): skipped"
  exit 77
fi
if [ $# -ge 2 ]; then export KIRVEL_REAL_WINDOW_SHOT=$2; fi
unset SDL_VIDEODRIVER
# The X and GL libraries keep allocations past their unloading: not ours to check here (the host
# glue's own code is leak-checked by host_test on SDL's dummy drivers).
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
exec xvfb-run -a -s "-screen 0 1280x1024x24" "$test_binary"
