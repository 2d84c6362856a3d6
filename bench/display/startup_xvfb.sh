#!/bin/sh
# Start-up under Xvfb: from exec of a 16-channel 704x480 clip to the first
# painted frame with a picture in every pane (the view's KORVO_DEBUG line
# "every pane shown"), against ffplay -autoexit showing the one picture of
# a one-picture stream of the same size, in the same run. Median of RUNS.
#
#   bench/display/startup_xvfb.sh BUILD_DIR [RUNS]      (default 3 runs)
set -eu
BUILD=${1:?usage: startup_xvfb.sh BUILD_DIR [RUNS]}
case $BUILD in /*) ;; *) BUILD=$(pwd)/$BUILD ;; esac
RUNS=${2:-3}
CHANNELS=16
PLAYER=$BUILD/src/cli/korvo-player
CLIPMAKER=$BUILD/tools/korvo-clip/korvo-clip
WORK=$(mktemp -d /tmp/korvo-bench-XXXXXX)
trap 'rm -rf "$WORK"' EXIT
chmod 700 "$WORK"

ARGS=""
c=0
while [ $c -lt $CHANNELS ]; do
  ffmpeg -nostdin -loglevel error -y -f lavfi -i "testsrc2=size=704x480:rate=30" -vf "hue=h=$((c * 10))" -t 4 \
    -c:v libx264 -preset veryfast -g 30 -bf 0 -pix_fmt yuv420p -f h264 "$WORK/ch$c.h264"
  ARGS="$ARGS --annexb $WORK/ch$c.h264,channel=$c,fps=30"
  c=$((c + 1))
done
ffmpeg -nostdin -loglevel error -y -f lavfi -i "testsrc2=size=704x480:rate=30" -frames:v 1 \
  -c:v libx264 -preset veryfast -pix_fmt yuv420p -f h264 "$WORK/one.h264"
# shellcheck disable=SC2086
"$CLIPMAKER" --player "$PLAYER" --out "$WORK/clip" $ARGS >/dev/null
chmod +x "$WORK/clip"

# One display for all runs; each run waits up to 10 s for the line.
cat >"$WORK/run.sh" <<RUN
#!/bin/sh
i=0
while [ \$i -lt $RUNS ]; do
  rm -f "$WORK/player.log"
  t0=\$(date +%s%3N)
  HOME="$WORK" XDG_RUNTIME_DIR="$WORK" KORVO_DEBUG=1 KORVO_MESSAGES=stderr KORVO_AUDIO_DEVICE=null \\
    QT_QPA_PLATFORM=xcb "$WORK/clip" 2> "$WORK/player.log" &
  pid=\$!
  n=0
  while [ \$n -lt 1000 ] && ! grep -q 'every pane shown' "$WORK/player.log" 2>/dev/null; do
    sleep 0.01
    n=\$((n + 1))
  done
  at=\$(sed -n 's/.*every pane shown at \\([0-9]*\\) ms.*/\\1/p' "$WORK/player.log" | head -1)
  kill \$pid 2>/dev/null
  wait \$pid 2>/dev/null || true
  if [ -n "\$at" ]; then echo "ours \$((at - t0))" >> "$WORK/times"; else echo "ours none" >> "$WORK/times"; fi
  t0=\$(date +%s%3N)
  SDL_AUDIODRIVER=dummy ffplay -autoexit -an -loglevel error "$WORK/one.h264" >/dev/null 2>&1 || true
  t1=\$(date +%s%3N)
  echo "peer \$((t1 - t0))" >> "$WORK/times"
  i=\$((i + 1))
done
RUN
chmod +x "$WORK/run.sh"
xvfb-run -a -s "-screen 0 1280x720x24" "$WORK/run.sh"

cat "$WORK/times"
median() { grep "^$1 " "$WORK/times" | awk '{print $2}' | grep -v none | sort -n | awk '{v[NR]=$1} END{if (NR) print v[int((NR+1)/2)]; else print ""}'; }
OURS=$(median ours)
PEER=$(median peer)
MISSING=$(grep -c '^ours none' "$WORK/times" || true)
if [ -z "$OURS" ] || [ "$MISSING" -gt 0 ]; then
  echo "the player did not show a picture in every pane within 10 s in $MISSING of $RUNS runs" >&2
  tail -5 "$WORK/player.log" >&2
  exit 1
fi
printf 'ROW start-up to a picture in all 16 panes (median of %s)|%s ms|%s ms ffplay -autoexit|%s|ours <= 1000\n' \
  "$RUNS" "$OURS" "$PEER" "$(awk -v a="$OURS" -v b="$PEER" 'BEGIN{ if (b > 0) printf "%.3f", a / b; else printf "0" }')"
