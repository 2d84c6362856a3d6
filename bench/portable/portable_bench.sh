#!/bin/sh
# The portable image against the installed player, in the same run, on one
# clip of 4 x 704x480 (the portable image in front; the installed player
# opens it by its path):
#   - the image's size (the bundle must stay small to hand out);
#   - start-up under Xvfb, from exec to a picture in every pane (the view's
#     KORVO_DEBUG line "every pane shown"): the first start (empty cache,
#     the bundle is unpacked) and a later one, as time beyond the installed
#     player's median;
#   - CPU time and peak memory of PLAY_SECONDS of playback (at most 10 %
#     above the installed player's).
#
#   bench/portable/portable_bench.sh BUILD_DIR [RUNS] [PLAY_SECONDS]
set -eu
BUILD=${1:?usage: portable_bench.sh BUILD_DIR [RUNS] [PLAY_SECONDS]}
case $BUILD in /*) ;; *) BUILD=$(pwd)/$BUILD ;; esac
RUNS=${2:-3}
PLAY=${3:-6}
CHANNELS=4
IMAGE=$BUILD/tools/portable/korvo-player-portable
PLAYER=$BUILD/src/cli/korvo-player
CLIPMAKER=$BUILD/tools/korvo-clip/korvo-clip
WORK=$(mktemp -d /tmp/korvo-portable-bench-XXXXXX)
trap 'rm -rf "$WORK"' EXIT
chmod 700 "$WORK"
[ -x "$IMAGE" ] || { echo "no portable image at $IMAGE" >&2; exit 1; }

ARGS=""
c=0
while [ $c -lt $CHANNELS ]; do
  ffmpeg -nostdin -loglevel error -y -f lavfi -i "testsrc2=size=704x480:rate=30" -vf "hue=h=$((c * 10))" \
    -t $((PLAY + 4)) -c:v libx264 -preset veryfast -g 30 -bf 0 -pix_fmt yuv420p -f h264 "$WORK/ch$c.h264"
  ARGS="$ARGS --annexb $WORK/ch$c.h264,channel=$c,fps=30"
  c=$((c + 1))
done
# shellcheck disable=SC2086
"$CLIPMAKER" --player "$IMAGE" --out "$WORK/clip" $ARGS >/dev/null
chmod +x "$WORK/clip"

# Installed libraries the player loads, for the size row's peer.
INSTALLED_KB=$(ldd "$PLAYER" | awk '/=>/ { print $3 }' | xargs du -kL | awk '{ s += $1 } END { print s }')
IMAGE_BYTES=$(stat -c %s "$IMAGE")

# One display for all runs. Each start waits up to 20 s for the line.
cat >"$WORK/run.sh" <<RUN
#!/bin/sh
start() { # KIND CACHE COMMAND...
  kind=\$1 cache=\$2
  shift 2
  rm -f "$WORK/player.log"
  t0=\$(date +%s%3N)
  HOME="$WORK" XDG_CACHE_HOME="\$cache" XDG_RUNTIME_DIR="$WORK" KORVO_DEBUG=1 KORVO_MESSAGES=stderr \\
    KORVO_AUDIO_DEVICE=null QT_QPA_PLATFORM=xcb "\$@" 2> "$WORK/player.log" &
  pid=\$!
  n=0
  while [ \$n -lt 2000 ] && ! grep -q 'every pane shown' "$WORK/player.log" 2>/dev/null; do
    sleep 0.01
    n=\$((n + 1))
  done
  at=\$(sed -n 's/.*every pane shown at \\([0-9]*\\) ms.*/\\1/p' "$WORK/player.log" | head -1)
  kill \$pid 2>/dev/null
  wait \$pid 2>/dev/null || true
  if [ -n "\$at" ]; then echo "\$kind \$((at - t0))" >> "$WORK/times"; else echo "\$kind none" >> "$WORK/times"; fi
}
play() { # KIND COMMAND...: CPU seconds and peak KiB of PLAY seconds
  kind=\$1
  shift
  HOME="$WORK" XDG_CACHE_HOME="$WORK/warm" XDG_RUNTIME_DIR="$WORK" KORVO_AUDIO_DEVICE=null QT_QPA_PLATFORM=xcb \\
    /usr/bin/time -f "\$kind %U %S %M" -a -o "$WORK/usage" timeout -s TERM $PLAY "\$@" >/dev/null 2>&1 || true
}
# The warm cache is made once; each first start has an empty one.
HOME="$WORK" XDG_CACHE_HOME="$WORK/warm" "$WORK/clip" --info >/dev/null
i=0
while [ \$i -lt $RUNS ]; do
  start installed "$WORK/warm" "$PLAYER" "$WORK/clip"
  rm -rf "$WORK/first"
  start first "$WORK/first" "$WORK/clip"
  start later "$WORK/warm" "$WORK/clip"
  play installed "$PLAYER" "$WORK/clip"
  play portable "$WORK/clip"
  i=\$((i + 1))
done
RUN
chmod +x "$WORK/run.sh"
xvfb-run -a -s "-screen 0 1280x800x24" "$WORK/run.sh"

cat "$WORK/times" "$WORK/usage"
median() { grep "^$1 " "$WORK/times" | awk '{print $2}' | grep -v none | sort -n | awk '{v[NR]=$1} END{if (NR) print v[int((NR+1)/2)]; else print ""}'; }
# Median over runs of column $2 of the usage lines (3: user + system CPU, 4: peak KiB).
usage() {
  grep "^$1 " "$WORK/usage" | awk -v what="$2" '{ print (what == "cpu" ? $2 + $3 : $4) }' | sort -n |
    awk '{v[NR]=$1} END{if (NR) print v[int((NR+1)/2)]; else print ""}'
}
INSTALLED=$(median installed)
FIRST=$(median first)
LATER=$(median later)
MISSING=$(grep -c ' none$' "$WORK/times" || true)
if [ -z "$INSTALLED" ] || [ -z "$FIRST" ] || [ -z "$LATER" ] || [ "$MISSING" -gt 0 ]; then
  echo "a start did not show a picture in every pane within 20 s ($MISSING of $((3 * RUNS)))" >&2
  tail -5 "$WORK/player.log" >&2
  exit 1
fi
ratio() { awk -v a="$1" -v b="$2" 'BEGIN{ if (b > 0) printf "%.3f", a / b; else printf "0" }'; }
extra() { awk -v a="$1" -v b="$2" 'BEGIN{ printf "%+.2f s", (a - b) / 1000 }'; }

printf 'ROW portable image size|%.1f MB|%.1f MB of installed libraries|%s|ours <= 40\n' \
  "$(awk -v b="$IMAGE_BYTES" 'BEGIN{print b / 1e6}')" "$(awk -v k="$INSTALLED_KB" 'BEGIN{print k * 1024 / 1e6}')" \
  "$(ratio "$IMAGE_BYTES" "$((INSTALLED_KB * 1024))")"
printf 'ROW portable first start beyond the installed player (median of %s)|%s (%s ms)|%s ms installed|%s|ours <= 2\n' \
  "$RUNS" "$(extra "$FIRST" "$INSTALLED")" "$FIRST" "$INSTALLED" "$(ratio "$FIRST" "$INSTALLED")"
printf 'ROW portable later start beyond the installed player (median of %s)|%s (%s ms)|%s ms installed|%s|ours <= 0.2\n' \
  "$RUNS" "$(extra "$LATER" "$INSTALLED")" "$LATER" "$INSTALLED" "$(ratio "$LATER" "$INSTALLED")"
CPU_P=$(usage portable cpu)
CPU_I=$(usage installed cpu)
MEM_P=$(usage portable mem)
MEM_I=$(usage installed mem)
printf 'ROW portable playback CPU, %s s of 4 x 704x480|%.2f s|%.2f s installed|%s|<= 1.1\n' \
  "$PLAY" "$CPU_P" "$CPU_I" "$(ratio "$CPU_P" "$CPU_I")"
printf 'ROW portable playback peak memory|%.0f MB|%.0f MB installed|%s|<= 1.1\n' \
  "$(awk -v k="$MEM_P" 'BEGIN{print k / 1024}')" "$(awk -v k="$MEM_I" 'BEGIN{print k / 1024}')" "$(ratio "$MEM_P" "$MEM_I")"
