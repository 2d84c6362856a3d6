#!/bin/sh
# Plays a many-channel clip under Xvfb (the GUI, as a user runs it) and sets
# what the player costs beside ffmpeg working on the same streams:
#
#   bench/display/playback_xvfb.sh BUILD_DIR [SECONDS]
#
# Environment (defaults: 16 channels of 704x480 H.264 at 30 fps, every core):
#   CHANNELS=16  SIZE=704x480  FPS=30  CODEC=h264 (or h265)
#   CPUS=0,1     run the player (and the peers) under `taskset -c CPUS`
#   LABEL=...    name of the rows (default "CHANNELS x SIZE")
#   PLAYER=...   the player binary (default BUILD/src/cli/korvo-player), for
#                same-time pairs against another build
#   PANES=36     press the 36-pane button once the window is up (a clip's
#                start layout has at most 16 panes for channels up to 31)
#   TARGETS=...  which rows carry targets: "d1" (16 x D1: presented >= 0.99,
#                CPU <= 1.2 x decode and < the tiling pipeline, RSS <= 200 MB,
#                <= 2 context switches a picture, <= FPS + 1 paints a second),
#                "realtime" (presented >= 0.99 only), "memory" (RSS <= 1536 MB),
#                "decode" (those of "d1" but the tiling pipeline and RSS),
#                "large" (presented >= 0.99, CPU <= 1.25 x decode)
#
# Figures (scoreboard rows, see bench/bench_rows.h):
# - presented: the worst channel's pictures composed into its pane (the
#   view's KORVO_DEBUG stats line) against the pictures recorded;
# - with PANES=36, presented after the switch: the pictures that were due
#   while every channel was shown. The view writes one stats line a second
#   with, per channel, the pictures pushed to its decoder and those composed
#   into its pane so far. From the first stats line written at least 2 s
#   after the press (the layout change and the decoders' restart behind it)
#   to the last one (2 s after the clip's end, every picture through), each
#   channel's presented delta is set against its pushed delta; the worst
#   channel is the figure, against the target when TARGETS=realtime. Pushed
#   counts each picture the engine read at its time, also the ones a decoder
#   queue dropped later, so a lost picture shows as a gap (the pictures in
#   flight at the first line, one or two a channel when the player keeps
#   up, count on the presented side: a short run can read a little over 1).
#   The whole-run
#   figure is still reported, without a target: before the press only the
#   first 16 channels are shown, and the others' pictures due then are
#   decoded but never due to be shown;
# - CPU: the player's cores on average over the run, against ffmpeg's
#   decode of the same streams one after another, and against one ffmpeg
#   decoding all of them, scaling each to a pane (neighbour) and tiling them
#   into one BGRA picture with `xstack` (`-filter_threads 1`), both as CPU
#   seconds per second of video, ffmpeg's start-up measured apart and taken
#   off (the player's start-up is outside its window). ffmpeg decodes with
#   the threads the
#   player's decoders ran (one, or the frame threads of pictures too large
#   for one, as its log says);
# - peak RSS of the player against that ffmpeg pipeline's;
# - the share of the player's CPUs (CPUS, else all) that the host took from
#   this virtual machine while the player ran (steal in /proc/stat), with
#   other processes' share on the log: both leave the player fewer CPUs than
#   the row's label says, and the peers run later, out of that window.
# The streams are made once in BUILD_DIR/bench/display/work and kept; the
# player's log of the last run is kept there as player.log.
set -eu
BUILD=${1:?usage: playback_xvfb.sh BUILD_DIR [SECONDS]}
case $BUILD in /*) ;; *) BUILD=$(pwd)/$BUILD ;; esac
SECONDS_RUN=${2:-20}
CHANNELS=${CHANNELS:-16}
SIZE=${SIZE:-704x480}
FPS=${FPS:-30}
CPUS=${CPUS:-}
LABEL=${LABEL:-"$CHANNELS x $SIZE"}
TARGETS=${TARGETS:-d1}
CODEC=${CODEC:-h264}
PLAYER=${PLAYER:-$BUILD/src/cli/korvo-player}
CLIPMAKER=$BUILD/tools/korvo-clip/korvo-clip
STREAMS=$BUILD/bench/display/work/$SIZE-$FPS-${SECONDS_RUN}s
case $CODEC in
  h264) ENCODER="-c:v libx264 -preset veryfast -g $FPS -bf 0 -f h264" ;;
  # Parameter sets before every key picture, as a recorder writes them;
  # the fastest preset, as pictures of 12 MP take long to encode otherwise.
  h265) ENCODER="-c:v libx265 -preset ultrafast -x265-params log-level=error:keyint=$FPS:min-keyint=$FPS:scenecut=0:bframes=0:repeat-headers=1 -f hevc"
    STREAMS=$STREAMS-h265 ;;
  *) echo "CODEC is h264 or h265, not $CODEC" >&2; exit 2 ;;
esac
WORK=$(mktemp -d /tmp/korvo-bench-XXXXXX)
trap 'rm -rf "$WORK"' EXIT
chmod 700 "$WORK"
PIN=""
if [ -n "$CPUS" ]; then PIN="taskset -c $CPUS"; fi

# The same streams for the player and the peers: made by ffmpeg, packed by
# korvo-clip. Four encodes at a time; each is kept once done.
mkdir -p "$STREAMS"
c=0
while [ $c -lt "$CHANNELS" ]; do echo $c; c=$((c + 1)); done |
  xargs -P 4 -I CH sh -c '
    out="$1/chCH.$5"
    [ -s "$out" ] && exit 0
    ffmpeg -nostdin -loglevel error -y -f lavfi -i "testsrc2=size=$2:rate=$3" -vf "hue=h=$((CH * 10))" \
      -t "$4" -pix_fmt yuv420p $6 "$out.tmp" && mv "$out.tmp" "$out"
  ' sh "$STREAMS" "$SIZE" "$FPS" "$SECONDS_RUN" "$CODEC" "$ENCODER"
ARGS=""
c=0
while [ $c -lt "$CHANNELS" ]; do
  ARGS="$ARGS --annexb $STREAMS/ch$c.$CODEC,codec=$CODEC,channel=$c,fps=$FPS"
  c=$((c + 1))
done
# shellcheck disable=SC2086
"$CLIPMAKER" --player "$PLAYER" --out "$WORK/clip" $ARGS >/dev/null
chmod +x "$WORK/clip"
RECORDED=$((SECONDS_RUN * FPS))
HZ=$(getconf CLK_TCK)

# The 36-pane button of the main window, in window coordinates (the last of
# the split buttons right of the play controls, as a screenshot under this
# Xvfb shows it). The rows say how many channels were shown, so a press that
# missed is seen there.
PRESS=""
if [ "${PANES:-}" = 36 ]; then
  PRESS="wid=\$(xdotool search --onlyvisible --pid \$pid 2>/dev/null | tail -1); \
[ -n \"\$wid\" ] && xdotool mousemove --window \$wid 749 572 click 1; sleep 0.5"
fi

# Automatic frame skipping off: it drops pictures when the whole machine is
# busy (other work on a shared machine), and the CPU figures are fair only
# when every picture is decoded and presented.
SETTINGS_DIR="$WORK/Korvo Player/tmp"
mkdir -p "$SETTINGS_DIR"
printf '[GENERAL]\nAUTOSKIPMODE=0\n' >"$SETTINGS_DIR/config_kvpclip_7E2D90B4C1F85A3695D0E2C7B1A06F38.ini"

# The player: CPU for as long as the clip plays, from its first picture
# in every pane (the view's "every pane shown" line, or 5 s after exec
# when none has come by then), then its peak size, in a 1280x720 window; it runs
# 2 s past the end so the last pictures and stats line come out. A window
# from a fixed time after exec would miss the first part of the playback
# when the start takes longer (large pictures, a loaded machine), which
# weighs on a short clip.
cat >"$WORK/run.sh" <<RUN
#!/bin/sh
HOME="$WORK" XDG_RUNTIME_DIR="$WORK" KORVO_DEBUG=1 KORVO_MESSAGES=stderr KORVO_AUDIO_DEVICE=null \\
  QT_QPA_PLATFORM=xcb $PIN "$WORK/clip" 2> "$WORK/player.log" &
pid=\$!
tries=0
while [ \$tries -lt 100 ] && ! grep -q '^korvo-view: every pane shown' "$WORK/player.log" 2>/dev/null; do
  sleep 0.05
  tries=\$((tries + 1))
done
$PRESS
( sleep 2; wc -l < "$WORK/player.log" > "$WORK/mark" ) &
grep '^cpu' /proc/stat > "$WORK/stat0"
t0=\$(awk '{print \$14 + \$15}' /proc/\$pid/stat)
s0=\$(cat /proc/\$pid/task/*/status 2>/dev/null | awk '/ctxt_switches/ {n += \$2} END {print n + 0}')
sleep $SECONDS_RUN
t1=\$(awk '{print \$14 + \$15}' /proc/\$pid/stat)
s1=\$(cat /proc/\$pid/task/*/status 2>/dev/null | awk '/ctxt_switches/ {n += \$2} END {print n + 0}')
grep '^cpu' /proc/stat > "$WORK/stat1"
echo "\$s0 \$s1" > "$WORK/switches"
sleep 2
hwm=\$(awk '/^VmHWM:/ {print \$2}' /proc/\$pid/status)
t2=\$(awk '{print \$14 + \$15}' /proc/\$pid/stat)
echo "\$t0 \$t1 \$hwm \$t2" > "$WORK/cpu"
kill \$pid 2>/dev/null
wait \$pid || true
RUN
chmod +x "$WORK/run.sh"
xvfb-run -a -s "-screen 0 1280x720x24" "$WORK/run.sh"
read -r T0 T1 HWM_KB T2 <"$WORK/cpu"
read -r SW0 SW1 <"$WORK/switches"
# The player's log of the last run stays beside the streams, for a look at
# its stats lines second by second.
cp "$WORK/player.log" "$BUILD/bench/display/work/player.log"
# What else had the player's CPUs meanwhile (/proc/stat over the same
# window): time the host took from this virtual machine (steal) and time
# other processes ran there. Either makes the run's CPUs fewer than stated,
# so a missed real-time figure on a busy machine is seen for what it is.
CPU_LIST=""
for part in $(echo "${CPUS:-}" | tr ',' ' '); do
  case $part in
    *-*) i=${part%-*}; while [ "$i" -le "${part#*-}" ]; do CPU_LIST="$CPU_LIST cpu$i"; i=$((i + 1)); done ;;
    *) CPU_LIST="$CPU_LIST cpu$part" ;;
  esac
done
CPU_LIST=${CPU_LIST:-cpu}
CONTENTION=$(awk -v want="$CPU_LIST" -v player=$((T1 - T0)) '
  BEGIN { n = split(want, w, " "); for (i = 1; i <= n; i++) on[w[i]] = 1 }
  FNR == NR { if ($1 in on) for (f = 2; f <= 9; f++) a[$1, f] = $f; next }
  $1 in on {
    for (f = 2; f <= 9; f++) { d = $f - a[$1, f]; total += d; if (f == 5 || f == 6) idle += d; if (f == 9) steal += d }
  }
  END {
    if (total <= 0) { print "0.0 0.0"; exit }
    others = total - idle - steal - player
    if (others < 0) others = 0
    printf "%.1f %.1f\n", 100 * steal / total, 100 * others / total
  }' "$WORK/stat0" "$WORK/stat1")
STEAL_PCT=${CONTENTION% *}
OTHERS_PCT=${CONTENTION#* }
PLAYER_CORES=$(awk -v a="$T0" -v b="$T1" -v hz="$HZ" -v s="$SECONDS_RUN" 'BEGIN{printf "%.3f", (b-a)/hz/s}')
LAST=$(grep '^korvo-view: .* presented' "$WORK/player.log" | tail -1 || true)
PRESENTED=$(echo "$LAST" | sed 's/.* presented//')

# The decoders' threads: one, unless the pictures were too large for one
# (the player logs the frame threads it gave them). The peers decode with
# as many.
THREADS=$(sed -n 's/^korvo-decoder: .* pictures, \([0-9]*\) frame threads$/\1/p' "$WORK/player.log" | sort -n | tail -1)
THREADS=${THREADS:-1}

# ffmpeg's start-up (libraries, probing, the first picture's decoder
# set-up) is measured apart, as the CPU of a run that stops after the first
# picture, and taken off each peer's figure: the player's window starts at
# its first pictures, so neither side's start-up counts, and a short clip
# reads as a long one. Its CPU varies more than the decode's: the median
# of three runs.
cpu_of() {
  # shellcheck disable=SC2086
  /usr/bin/time -f "%U %S" -o "$WORK/t" $PIN "$@" && awk '{printf "%.3f\n", $1 + $2}' "$WORK/t"
}
startup_of() {
  { cpu_of "$@"; cpu_of "$@"; cpu_of "$@"; } | sort -n | sed -n 2p
}

# Peer 1: ffmpeg decodes each stream with those threads, one after another.
DECODE_STARTUP=$(startup_of ffmpeg -nostdin -loglevel error -threads "$THREADS" -i "$STREAMS/ch0.$CODEC" \
  -frames:v 1 -f null -)
FF_DECODE=0
c=0
while [ $c -lt "$CHANNELS" ]; do
  whole=$(cpu_of ffmpeg -nostdin -loglevel error -threads "$THREADS" -i "$STREAMS/ch$c.$CODEC" -f null -)
  FF_DECODE=$(awk -v acc="$FF_DECODE" -v w="$whole" -v s="$DECODE_STARTUP" \
    'BEGIN{d = w - s; if (d < 0) d = 0; printf "%.3f", acc + d}')
  c=$((c + 1))
done
DECODE_CORES=$(awk -v t="$FF_DECODE" -v s="$SECONDS_RUN" 'BEGIN{printf "%.3f", t/s}')

# Peer 2: one ffmpeg decodes all, scales each to a grid cell and tiles them.
GRID=$(awk -v n="$CHANNELS" 'BEGIN{g = int(sqrt(n)); if (g * g < n) g++; print g}')
W=${SIZE%x*}
H=${SIZE#*x}
CW=$((W * 2 / GRID / 2 * 2))
CH=$((H * 2 / GRID / 2 * 2))
INPUTS=""
FILTER=""
STACK=""
LAYOUT=""
c=0
while [ $c -lt "$CHANNELS" ]; do
  INPUTS="$INPUTS -threads $THREADS -i $STREAMS/ch$c.$CODEC"
  FILTER="$FILTER[$c:v]scale=$CW:$CH:flags=neighbor[v$c];"
  STACK="$STACK[v$c]"
  x=$(((c % GRID) * CW))
  y=$((c / GRID * CH))
  LAYOUT="$LAYOUT${LAYOUT:+|}${x}_${y}"
  c=$((c + 1))
done
TILE_FILTER="${FILTER}${STACK}xstack=inputs=$CHANNELS:layout=$LAYOUT:fill=black,format=bgra"
# shellcheck disable=SC2086
TILE_STARTUP=$(startup_of ffmpeg -nostdin -loglevel error -filter_threads 1 -filter_complex_threads 1 $INPUTS \
  -filter_complex "$TILE_FILTER" -frames:v 1 -f null -)
# shellcheck disable=SC2086
/usr/bin/time -f "%U %S %M" -o "$WORK/t" $PIN ffmpeg -nostdin -loglevel error -filter_threads 1 \
  -filter_complex_threads 1 $INPUTS -filter_complex "$TILE_FILTER" -f null -
read -r U S PEER_KB <"$WORK/t"
TILE_CORES=$(awk -v u="$U" -v s="$S" -v b="$TILE_STARTUP" -v l="$SECONDS_RUN" \
  'BEGIN{d = u + s - b; if (d < 0) d = 0; printf "%.3f", d/l}')

echo "clip: $CHANNELS channels, $SIZE $CODEC, $FPS fps, $SECONDS_RUN s ($RECORDED pictures per channel)${CPUS:+, on CPUs $CPUS}; decoding threads: $THREADS"
echo "last stats line: $LAST"
WORST=""
for pair in $PRESENTED; do
  n=${pair#*:}
  if [ -z "$WORST" ] || [ "$n" -lt "$WORST" ]; then WORST=$n; fi
done
WORST=${WORST:-0}
SHOWN=$(echo "$PRESENTED" | wc -w)
NOTE=""
if [ "$SHOWN" -ne "$CHANNELS" ]; then
  WORST=0
  NOTE=" (only $SHOWN of $CHANNELS channels shown)"
fi
# After the switch: per channel, presented and pushed deltas from BASE to
# LAST; the worst channel is the one with the lowest share presented.
AFTER=""
if [ "${PANES:-}" = 36 ]; then
  MARK=$(cat "$WORK/mark" 2>/dev/null || echo 0)
  BASE=$(tail -n +"$((MARK + 1))" "$WORK/player.log" | grep '^korvo-view: .* presented' | head -1 || true)
  echo "first stats line 2 s after the press: $BASE"
  AFTER=$(printf '%s\n%s\n' "$BASE" "$LAST" | awk -v want="$CHANNELS" '
    {
      mode = ""
      for (i = 1; i <= NF; i++) {
        if ($i == "pushed" || $i == "presented") { mode = $i; continue }
        if (mode == "" || index($i, ":") == 0) continue
        split($i, kv, ":")
        v[NR, mode, kv[1]] = kv[2]
        if (NR == 2 && mode == "presented") shown[kv[1]] = 1
      }
    }
    END {
      n = 0; worst = -1
      for (c in shown) {
        if (!((1, "presented", c) in v)) continue
        n++
        dp = v[2, "presented", c] - v[1, "presented", c]
        du = v[2, "pushed", c] - v[1, "pushed", c]
        share = du > 0 ? dp / du : 0
        if (worst < 0 || share < worst) { worst = share; wc = c; wp = dp; wu = du }
      }
      if (n != want || worst < 0) print "0 0 - " n
      else printf "%d %d %s %d\n", wp, wu, wc, n
    }')
fi
echo "during the player's run on ${CPUS:-every CPU}: ${STEAL_PCT}% taken by the host (steal), ${OTHERS_PCT}% by other processes"
echo "player: $(awk -v a="$T0" -v hz="$HZ" 'BEGIN{printf "%.2f", a/hz}') CPU s before the window, $(awk -v a="$T1" -v b="$T2" -v hz="$HZ" 'BEGIN{printf "%.2f", (b-a)/hz}') s in the 2 s after"
echo "player: $PLAYER_CORES cores, peak RSS $((HWM_KB / 1024)) MB; worst channel presented $WORST of $RECORDED"
echo "ffmpeg start-up (taken off): $DECODE_STARTUP CPU s a decode, $TILE_STARTUP s the tiling pipeline"
echo "ffmpeg decode (-threads $THREADS): $DECODE_CORES cores; decode + scale to ${CW}x$CH + xstack: $TILE_CORES cores, peak RSS $((PEER_KB / 1024)) MB"

# Context switches (voluntary and not, of every thread alive at both
# looks) per picture presented in the same window, and paints a second
# while the clip plays (the stats lines come once a second with running
# counts; the first and last two are start-up and the tail).
PICTURES_IN_WINDOW=$((CHANNELS * FPS * SECONDS_RUN))
SWITCHES_PER_PICTURE=$(awk -v a="$SW0" -v b="$SW1" -v n="$PICTURES_IN_WINDOW" \
  'BEGIN{ if (n > 0) printf "%.2f", (b - a) / n; else printf "0" }')
PAINTS_PER_SECOND=$(grep '^korvo-view: .* painted' "$WORK/player.log" | sed 's/.* painted \([0-9]*\).*/\1/' |
  awk '{v[NR] = $1} END { if (NR < 6) { print 0; exit } printf "%.1f", (v[NR - 2] - v[3]) / (NR - 5) }')
echo "context switches: $((SW1 - SW0)) in $SECONDS_RUN s ($SWITCHES_PER_PICTURE per picture); paints: $PAINTS_PER_SECOND a second"

ratio() { awk -v a="$1" -v b="$2" 'BEGIN{ if (b > 0) printf "%.3f", a / b; else printf "0" }'; }
t_presented="-"; t_decode="-"; t_tile="-"; t_rss="-"; t_switches="-"; t_paints="-"
case $TARGETS in
  d1) t_presented=">= 0.99"; t_decode="<= 1.2"; t_tile="< 1.0"; t_rss="ours <= 200"
    t_switches="ours <= 2"; t_paints="ours <= $((FPS + 1))" ;;
  realtime) t_presented=">= 0.99" ;;
  decode) t_presented=">= 0.99"; t_decode="<= 1.2"; t_switches="ours <= 2"; t_paints="ours <= $((FPS + 1))" ;;
  memory) t_rss="ours <= 1536" ;;
  large) t_presented=">= 0.99"; t_decode="<= 1.25" ;;
esac
if [ -n "$AFTER" ]; then
  # shellcheck disable=SC2086
  set -- $AFTER
  A_SHOWN=$1 A_DUE=$2 A_CHANNEL=$3 A_COUNT=$4
  A_NOTE=""
  if [ "$A_COUNT" -ne "$CHANNELS" ]; then
    A_NOTE=" (only $A_COUNT of $CHANNELS channels shown)"
    A_SHOWN=0
  fi
  echo "after the switch: worst channel $A_CHANNEL presented $A_SHOWN of $A_DUE pushed"
  printf 'ROW %s, %s s: presented after the switch, worst channel%s|%s pictures|%s pushed|%s|%s\n' "$LABEL" \
    "$SECONDS_RUN" "$A_NOTE" "$A_SHOWN" "$A_DUE" "$(ratio "$A_SHOWN" "$A_DUE")" "$t_presented"
  # The whole run is reported beside it, without a target.
  t_presented="-"
fi
printf 'ROW %s, %s s: presented, worst channel%s|%s pictures|%s recorded|%s|%s\n' "$LABEL" "$SECONDS_RUN" "$NOTE" \
  "$WORST" "$RECORDED" "$(ratio "$WORST" "$RECORDED")" "$t_presented"
printf 'ROW %s: CPU vs ffmpeg decode|%s cores|%s cores -threads %s|%s|%s\n' "$LABEL" "$PLAYER_CORES" "$DECODE_CORES" "$THREADS" \
  "$(ratio "$PLAYER_CORES" "$DECODE_CORES")" "$t_decode"
printf 'ROW %s: CPU vs ffmpeg decode+scale+xstack|%s cores|%s cores|%s|%s\n' "$LABEL" "$PLAYER_CORES" \
  "$TILE_CORES" "$(ratio "$PLAYER_CORES" "$TILE_CORES")" "$t_tile"
printf 'ROW %s: CPU time the host took (steal) while the player ran|%s%%|100%% of its CPUs|%s|-\n' "$LABEL" \
  "$STEAL_PCT" "$(awk -v p="$STEAL_PCT" 'BEGIN{printf "%.3f", p / 100}')"
printf 'ROW %s: context switches per presented picture|%s|%s pictures in %s s|%s|%s\n' "$LABEL" \
  "$SWITCHES_PER_PICTURE" "$PICTURES_IN_WINDOW" "$SECONDS_RUN" "$SWITCHES_PER_PICTURE" "$t_switches"
printf 'ROW %s: paints a second|%s|%s fps video|%s|%s\n' "$LABEL" "$PAINTS_PER_SECOND" "$FPS" \
  "$(ratio "$PAINTS_PER_SECOND" "$FPS")" "$t_paints"
printf 'ROW %s: peak RSS|%s MB|%s MB ffmpeg xstack|%s|%s\n' "$LABEL" "$((HWM_KB / 1024))" "$((PEER_KB / 1024))" \
  "$(ratio "$HWM_KB" "$PEER_KB")" "$t_rss"
