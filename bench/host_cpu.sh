#!/usr/bin/env bash
# CPU time per second of a paced 10 s run of the host glue (bench/host_load), for:
#   the wall clock alone (the baseline), live sound (22050 Hz stereo to the audio device), and
#   live sound with the window redrawn at 70 frames a second (on Xvfb when there is no display).
# Without a sound card SDL's dummy driver stands in for the device (it takes sound in real time).
# usage: bench/host_cpu.sh [BUILD_DIR] [SECONDS]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$top/build}
seconds=${2:-10}
load=$build/bench/host_load
[ -x "$load" ] || { echo "host_cpu: $load missing (build with KIRVEL_BENCH=ON)"; exit 1; }
audio_env=()
if ! aplay -l >/dev/null 2>&1 && [ -z "${PULSE_SERVER:-}" ] && [ -z "${XDG_RUNTIME_DIR:-}" ]; then
  audio_env=(SDL_AUDIODRIVER=dummy)
fi
x=()
if [ -z "${DISPLAY:-}" ]; then x=(xvfb-run -a -s "-screen 0 1280x1024x24"); fi

env "${audio_env[@]}" "$load" --audio none --video none --seconds "$seconds"
env "${audio_env[@]}" "$load" --audio sdl --video none --seconds "$seconds"
env "${audio_env[@]}" "${x[@]}" "$load" --audio sdl --video sdl --mode 13h --seconds "$seconds"
env "${audio_env[@]}" "${x[@]}" "$load" --audio sdl --video sdl --mode text --seconds "$seconds"
