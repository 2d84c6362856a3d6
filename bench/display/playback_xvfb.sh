#!/bin/sh
# Plays a 16-channel 704x480 30 fps clip under Xvfb and compares what the
# player costs with what ffmpeg needs to decode the same 16 streams.
#
#   bench/display/playback_xvfb.sh BUILD_DIR [SECONDS]
#
# SECONDS is the length of the clip and of the run (default 20; the target
# figures are for 60). Reported per channel: pictures pushed to decoding
# against pictures recorded (the view's KORVO_DEBUG stats line), and in
# total: pictures decoded against recorded; the player's CPU (cores on
# average, from /proc) beside ffmpeg's single-threaded decode of the same
# streams (CPU seconds per second of video).
# Targets: >= 95% of the recorded pictures of every channel, < 1.5 cores.
set -eu
BUILD=${1:?usage: playback_xvfb.sh BUILD_DIR [SECONDS]}
SECONDS_RUN=${2:-20}
CHANNELS=16
FPS=30
PLAYER=$BUILD/src/cli/korvo-player
CLIPMAKER=$BUILD/tools/korvo-clip/korvo-clip
WORK=$(mktemp -d /tmp/korvo-bench-XXXXXX)
trap 'rm -rf "$WORK"' EXIT
chmod 700 "$WORK"

# The same 16 streams for both: H.264 files made by ffmpeg, packed by korvo-clip.
ARGS=""
c=0
while [ $c -lt $CHANNELS ]; do
  ffmpeg -loglevel error -y -f lavfi -i "testsrc2=size=704x480:rate=$FPS" -vf "hue=h=$((c * 20))" \
    -t "$SECONDS_RUN" -c:v libx264 -preset veryfast -g $FPS -bf 0 -pix_fmt yuv420p "$WORK/ch$c.h264"
  ARGS="$ARGS --annexb $WORK/ch$c.h264,channel=$c,fps=$FPS"
  c=$((c + 1))
done
# shellcheck disable=SC2086
"$CLIPMAKER" --player "$PLAYER" --out "$WORK/clip" $ARGS >/dev/null
chmod +x "$WORK/clip"
RECORDED=$(( SECONDS_RUN * FPS ))

ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
HZ=$(getconf CLK_TCK)

# The player, for the clip's length plus start-up, in a 1280x720 window.
cat > "$WORK/run.sh" <<RUN
#!/bin/sh
HOME="$WORK" XDG_RUNTIME_DIR="$WORK" KORVO_DEBUG=1 KORVO_MESSAGES=stderr KORVO_AUDIO_DEVICE=null \
  QT_QPA_PLATFORM=xcb "$WORK/clip" 2> "$WORK/player.log" &
pid=\$!
sleep 1
t0=\$(awk '{print \$14 + \$15}' /proc/\$pid/stat)
sleep $SECONDS_RUN
t1=\$(awk '{print \$14 + \$15}' /proc/\$pid/stat)
echo "\$t0 \$t1" > "$WORK/cpu"
kill \$pid 2>/dev/null
wait \$pid || true
RUN
chmod +x "$WORK/run.sh"
xvfb-run -a -s "-screen 0 1280x720x24" "$WORK/run.sh"

read -r T0 T1 < "$WORK/cpu"
PLAYER_CORES=$(awk -v a="$T0" -v b="$T1" -v hz="$HZ" -v s="$SECONDS_RUN" 'BEGIN{printf "%.2f", (b-a)/hz/s}')
LAST=$(grep '^korvo-view:' "$WORK/player.log" | tail -1)
DECODED=$(grep '^korvo-view:' "$WORK/player.log" | awk '{s += $3} END {print s + 0}')

# ffmpeg's cost for the same streams, one thread each, one after another.
FF_START=$(awk '{print $14 + $15 + $16 + $17}' /proc/self/stat)
START=$(date +%s.%N)
c=0
FF_TICKS=0
while [ $c -lt $CHANNELS ]; do
  /usr/bin/time -f "%U %S" -o "$WORK/t" ffmpeg -loglevel error -threads 1 -i "$WORK/ch$c.h264" -f null - 
  FF_TICKS=$(awk -v acc="$FF_TICKS" '{printf "%.3f", acc + $1 + $2}' "$WORK/t")
  c=$((c + 1))
done
FF_CORES=$(awk -v t="$FF_TICKS" -v s="$SECONDS_RUN" 'BEGIN{printf "%.2f", t/s}')

echo "clip: $CHANNELS channels, 704x480, $FPS fps, $SECONDS_RUN s ($RECORDED pictures per channel)"
echo "last stats line: $LAST"
FAIL=0
WORST=""
for pair in $(echo "$LAST" | sed 's/.* pushed //'); do
  ch=${pair%%:*}; n=${pair#*:}
  pct=$(awk -v n="$n" -v r="$RECORDED" 'BEGIN{printf "%.1f", 100*n/r}')
  echo "channel $ch: pushed $n of $RECORDED ($pct%)"
  if [ -z "$WORST" ] || [ "$n" -lt "$WORST" ]; then WORST=$n; fi
  awk -v p="$pct" 'BEGIN{exit !(p < 95)}' && FAIL=1
done
echo "decoded pictures (all channels): $DECODED of $((RECORDED * CHANNELS))"
echo "player CPU: $PLAYER_CORES cores on average (target < 1.5)"
echo "ffmpeg decode of the same 16 streams: $FF_CORES cores for real-time (CPU s per s of video)"
echo "ratio player / ffmpeg: $(awk -v a="$PLAYER_CORES" -v b="$FF_CORES" 'BEGIN{ if (b > 0) printf "%.2f", a / b; else printf "n/a" }')"
printf 'ROW 16 x D1 playback %s s, pictures pushed, worst channel|%s|%s recorded|%s|>= 0.95\n' \
  "$SECONDS_RUN" "${WORST:-0}" "$RECORDED" "$(awk -v n="${WORST:-0}" -v r="$RECORDED" 'BEGIN{printf "%.3f", n/r}')"
printf 'ROW 16 x D1 playback %s s, CPU|%s cores|%s cores ffmpeg decode|%s|ours < 1.5\n' "$SECONDS_RUN" \
  "$PLAYER_CORES" "$FF_CORES" "$(awk -v a="$PLAYER_CORES" -v b="$FF_CORES" 'BEGIN{ if (b > 0) printf "%.3f", a / b; else printf "0" }')"
awk -v p="$PLAYER_CORES" 'BEGIN{exit !(p >= 1.5)}' && FAIL=1
exit $FAIL
