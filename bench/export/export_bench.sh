#!/bin/sh
# Unpaced `--export-avi` of one 1080p H.264 channel against
# `ffmpeg -c copy -f avi` of the same stream: wall-time ratio (target
# BENCH_TARGET, default <= 1.5).
# With BENCH_PACED=1 the paced export of the same clip is timed as well
# (it sleeps 6 ms per picture on purpose: about 90 s for 10 minutes).
#
# usage: export_bench.sh KORVO_CLIP KORVO_PLAYER WORKDIR [SECONDS]
# The stream and the clip are made once in WORKDIR and kept for later runs.
set -eu
clipmaker=$1
player=$2
work=$3
seconds=${4:-${BENCH_SECONDS:-600}}
runs=${BENCH_RUNS:-3}
target=${BENCH_TARGET:-1.5}

mkdir -p "$work"
stream="$work/stream-1080p-${seconds}s.h264"
clip="$work/clip-1080p-${seconds}s"
if [ ! -s "$stream" ]; then
  echo "making a ${seconds} s 1080p H.264 stream (once)..." >&2
  ffmpeg -nostdin -v error -y -f lavfi -i "testsrc2=size=1920x1080:rate=25:duration=${seconds}" \
    -c:v libx264 -preset ultrafast -g 25 -bf 0 -pix_fmt yuv420p -f h264 "$stream.tmp"
  mv "$stream.tmp" "$stream"
fi
if [ ! -s "$clip" ] || [ "$clip" -ot "$player" ]; then
  "$clipmaker" --player "$player" --out "$clip" --annexb "$stream,codec=h264,channel=0,fps=25" >/dev/null
  chmod +x "$clip"
fi

now() { date +%s.%N; }
elapsed() { echo "$2 - $1" | bc; }

home="$work/home"
mkdir -p "$home"
best_ours=""
best_peer=""
i=0
while [ "$i" -lt "$runs" ]; do
  rm -rf "$work/out" "$work/peer.avi"
  t0=$(now)
  HOME="$home" "$clip" --export-avi "$work/out" >/dev/null 2>&1
  t1=$(now)
  ffmpeg -nostdin -v error -y -framerate 25 -i "$stream" -c copy -f avi "$work/peer.avi"
  t2=$(now)
  ours=$(elapsed "$t0" "$t1")
  peer=$(elapsed "$t1" "$t2")
  if [ -z "$best_ours" ] || [ "$(echo "$ours < $best_ours" | bc)" = 1 ]; then best_ours=$ours; fi
  if [ -z "$best_peer" ] || [ "$(echo "$peer < $best_peer" | bc)" = 1 ]; then best_peer=$peer; fi
  i=$((i + 1))
done
size_ours=$(find "$work/out" -name '*.avi' -exec stat -c %s {} + | awk '{s+=$1} END {print s}')
size_peer=$(stat -c %s "$work/peer.avi")
ratio=$(echo "scale=3; $best_ours / $best_peer" | bc)
printf 'export-avi unpaced: %.3f s (%s bytes)\n' "$best_ours" "$size_ours"
printf 'ffmpeg -c copy:     %.3f s (%s bytes)\n' "$best_peer" "$size_peer"
printf 'ratio: %s (target <= %s), best of %s runs, %s s of 1080p\n' "$ratio" "$target" "$runs" "$seconds"
printf 'ROW export-avi unpaced, %s s of 1080p H.264|%.3f s|%.3f s ffmpeg -c copy|%.3f|<= %s\n' \
  "$seconds" "$best_ours" "$best_peer" "$ratio" "$target"

if [ "${BENCH_PACED:-0}" = 1 ]; then
  rm -rf "$work/out"
  t0=$(now)
  HOME="$home" "$clip" --export-avi "$work/out" --paced >/dev/null 2>&1
  t1=$(now)
  paced=$(elapsed "$t0" "$t1")
  printf 'export-avi --paced: %.3f s\n' "$paced"
  printf 'ROW export-avi --paced, %s s of 1080p H.264|%.3f s|%.3f s unpaced|%.3f|-\n' \
    "$seconds" "$paced" "$best_ours" "$(echo "scale=3; $paced / $best_ours" | bc)"
fi
rm -rf "$work/out" "$work/peer.avi"
if [ "$(echo "$ratio <= $target" | bc)" = 1 ]; then exit 0; fi
exit 1
