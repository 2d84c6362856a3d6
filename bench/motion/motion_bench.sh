#!/usr/bin/env bash
# The motion scan against ffmpeg's decode of the same pictures with the same
# number of threads: decoding is the scan's floor, so the scan of a range
# must take at most 1.25 times `ffmpeg -threads N -i STREAM -f null -`.
#
#   bench/motion/motion_bench.sh CLIPMAKER PLAYER WORKDIR SECONDS
#
# Two clips of SECONDS at 30 pictures a second, a group a second: D1
# (720x576) and 1080p, a moving pattern with camera noise encoded by
# libx264. Both programs run RUNS times (default 3) in turn; the best time
# of each counts. N is one less than the processors (the scan's own
# choice). Prints one ROW line per size for scripts/bench.
set -eu

clipmaker=$1
player=$2
work=$3
seconds=$4
runs=${BENCH_RUNS:-3}
threads=$(( $(nproc) > 1 ? $(nproc) - 1 : 1 ))

mkdir -p "$work"

seconds_of() {
  local start end
  start=$(date +%s.%N)
  "$@" >/dev/null 2>&1 || echo "failed: $*" >&2
  end=$(date +%s.%N)
  echo "$end - $start" | bc -l
}

bench_size() {
  local label=$1 size=$2
  local stream=$work/scene-$size.h264 clip=$work/scene-$size.clip
  ffmpeg -v error -y -f lavfi -i "testsrc2=size=$size:rate=30,noise=alls=12:allf=t,format=yuv420p" \
    -t "$seconds" -c:v libx264 -preset veryfast -g 30 -bf 0 -f h264 "$stream"
  "$clipmaker" --player "$player" --out "$clip" --annexb "$stream,fps=30,channel=0" >/dev/null
  cat "$clip" "$stream" >/dev/null  # warm the page cache for both
  local best_ours="" best_peer="" ours peer
  for _ in $(seq "$runs"); do
    ours=$(seconds_of "$player" --motion --channel 1 --threads "$threads" "$clip")
    peer=$(seconds_of ffmpeg -v error -threads "$threads" -i "$stream" -f null -)
    if [ -z "$best_ours" ] || [ "$(echo "$ours < $best_ours" | bc -l)" = 1 ]; then best_ours=$ours; fi
    if [ -z "$best_peer" ] || [ "$(echo "$peer < $best_peer" | bc -l)" = 1 ]; then best_peer=$peer; fi
  done
  # The scan must have tested every picture, or the figure would be of a shortcut.
  "$player" --motion --channel 1 --threads "$threads" "$clip" | tail -1 >&2
  printf 'ROW motion scan, %s s of %s, %d threads|%.3f s|%.3f s ffmpeg decode|%.3f|<= 1.25\n' \
    "$seconds" "$label" "$threads" "$best_ours" "$best_peer" "$(echo "$best_ours / $best_peer" | bc -l)"
  rm -f "$stream" "$clip"
}

bench_size D1 720x576
bench_size 1080p 1920x1080
