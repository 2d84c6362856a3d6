#!/usr/bin/env bash
# The soak driver in make check, short: the main window (offscreen, no sound
# card) driven for 80 driver seconds at four a second through every speed
# and layout of the schedule, then Exit. Passes when the driver saw every
# speed and layout and the window closed with its engine joined (status 0,
# "soak: done").
#
#   soak_smoke.sh KORVO_CLIP KORVO_PLAYER SOAK_DRIVER
set -u
clipmaker=$1 player=$2 driver=$3
work=$(mktemp -d /tmp/korvo-soak-smoke-XXXXXX)
trap 'rm -rf "$work"' EXIT

args=()
for ch in 0 1 2 3 4 5; do args+=(--synth "channel=$ch,size=352x288,duration=30,gop=25"); done
if ! "$clipmaker" --player "$player" --out "$work/clip" "${args[@]}" >"$work/clip.log" 2>&1; then
  echo "soak smoke: korvo-clip cannot make the clip: $(tail -n 3 "$work/clip.log")"
  exit 1
fi
HOME=$work QT_QPA_PLATFORM=offscreen KORVO_AUDIO_DEVICE=null KORVO_SOAK_TICK_MS=250 \
  timeout 180 "$driver" "$work/clip" 80 >"$work/run.log" 2>"$work/run.err"
status=$?
grep '^state\|^soak' "$work/run.log"
grep -v 'XDG_RUNTIME_DIR' "$work/run.err"
if [ $status -ne 0 ]; then
  echo "soak smoke: the driver ended with status $status"
  exit 1
fi
grep -q '^soak: done' "$work/run.log" || { echo "soak smoke: no clean shutdown reported"; exit 1; }
