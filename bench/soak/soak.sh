#!/usr/bin/env bash
# Long runs of the player, outside `make check`:
#
# 1. soak: a 16-channel clip played for MINUTES under Xvfb by the release
#    build's main window, driven with clicks and keys (play, 8x, reverse 4x
#    in turn, a seek every 10 s, layout changes, Exit at the end, see
#    soak_driver.cpp). The resident set size and the heap in use, sampled
#    every 10 s, must show no upward trend: their least-squares line from
#    the 2-minute mark to the end rises by at most 2% of the value after
#    the first minute per 30 minutes; and the RSS must never be more than
#    10% above that value (korvo_soak_verdict, soak_verdict.h: the layouts
#    come back in turn and each holds memory of its own, so the figures move
#    with them; a leak adds up). The run must end with a clean shutdown;
# 2. the same under ASan+UBSan for ASAN_MINUTES, with LeakSanitizer at the
#    end (suppressions: lsan.supp, the libraries' own one-time allocations):
#    no report, clean exit;
# 3. load: two players of two different clips and an --export-avi of each,
#    all at once: all finish, every AVI and SAMI file passes ffprobe, every
#    file matches the export's SHA256SUMS.
#
#   bench/soak/soak.sh [--build DIR] [--asan-build DIR] [--minutes M]
#                      [--asan-minutes M] [--skip-release] [--skip-asan] [--skip-load]
#   bench/soak/soak.sh [--build DIR] --judge LOG
#
# The ASan build is made in DIR (default build-asan) with the driver only.
# --judge gives the memory verdict of a release run's kept log (release.log
# in the work folder) again, and runs nothing. Exit status 0 when every
# part passed.
set -u

src=$(cd "$(dirname "$0")/../.." && pwd)
build=$src/build
asan=$src/build-asan
minutes=30
asan_minutes=6
skip_release=0
skip_asan=0
skip_load=0
judge=
while [ $# -gt 0 ]; do
  case "$1" in
    --build) build=$2; shift 2 ;;
    --asan-build) asan=$2; shift 2 ;;
    --minutes) minutes=$2; shift 2 ;;
    --asan-minutes) asan_minutes=$2; shift 2 ;;
    --skip-release) skip_release=1; shift ;;
    --skip-asan) skip_asan=1; shift ;;
    --skip-load) skip_load=1; shift ;;
    --judge) judge=$2; shift 2 ;;
    -h|--help) sed -n '2,28p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "soak: unknown option $1" >&2; exit 2 ;;
  esac
done

player=$build/src/cli/korvo-player
clipmaker=$build/tools/korvo-clip/korvo-clip
driver=$build/bench/soak/korvo_soak_driver
verdict=$build/bench/soak/korvo_soak_verdict
status=0

fail() {
  echo "soak: FAIL: $*" >&2
  status=1
}

if [ -n "$judge" ]; then
  [ -x "$verdict" ] || { echo "soak: $verdict is missing (build with make build first)" >&2; exit 2; }
  "$verdict" "$judge"
  exit $?
fi

for f in "$player" "$clipmaker" "$driver" "$verdict"; do
  [ -x "$f" ] || { echo "soak: $f is missing (build with make build first)" >&2; exit 2; }
done
work=$(mktemp -d /tmp/korvo-soak-XXXXXX)
echo "soak: work folder $work" >&2

# 16 channels of CIF at 25 fps for two minutes, with sound; the driver
# plays it again whenever it ends.
make_clip() {
  local out=$1 size=$2 args=() ch
  for ch in $(seq 0 15); do args+=(--synth "channel=$ch,size=$size,duration=120,gop=25"); done
  nice "$clipmaker" --player "$player" --out "$out" "${args[@]}" >/dev/null || return 1
}
if [ $skip_release -eq 0 ] || [ $skip_asan -eq 0 ]; then
  echo "soak: making the clip" >&2
  make_clip "$work/clip16" 352x288 || { echo "soak: cannot make the clip" >&2; exit 1; }
fi

# Each player runs as its own user would, with a home folder of its own
# (one player per user).
run_driver() {  # driver clip seconds log [env...]
  local drv=$1 clip=$2 seconds=$3 log=$4
  shift 4
  mkdir -p "$log.home"
  env "$@" HOME="$log.home" KORVO_AUDIO_DEVICE=null timeout $((seconds + 120)) \
    xvfb-run -a -s "-screen 0 1280x800x24" "$drv" "$clip" "$seconds" >"$log" 2>"$log.err"
}

# 1. Release soak.
mkdir -p "$work/home"
if [ $skip_release -eq 0 ]; then
  echo "soak: release build, $minutes minutes" >&2
  if run_driver "$driver" "$work/clip16" $((minutes * 60)) "$work/release.log"; then
    grep '^soak: done' "$work/release.log" || fail "release run did not shut down cleanly"
    "$verdict" "$work/release.log" || fail "release run: the memory rises or peaks too high"
  else
    fail "release run ended with status $? (see $work/release.log.err)"
  fi
fi

# 2. ASan soak with LeakSanitizer at the end.
if [ $skip_asan -eq 0 ]; then
  echo "soak: ASan build of the driver in $asan" >&2
  CC=${CC:-cc} CXX=${CXX:-c++} cmake -S "$src" -B "$asan" -DCMAKE_BUILD_TYPE=Debug -DKORVO_SANITIZE=address \
    -DKORVO_BENCH=ON >/dev/null &&
    nice cmake --build "$asan" -j"${JOBS:-4}" --target korvo_soak_driver >"$work/asan-build.log" 2>&1 ||
    { fail "cannot build the ASan driver (see $work/asan-build.log)"; skip_asan=1; }
fi
if [ $skip_asan -eq 0 ]; then
  echo "soak: ASan build, $asan_minutes minutes" >&2
  run_driver "$asan/bench/soak/korvo_soak_driver" "$work/clip16" $((asan_minutes * 60)) "$work/asan.log" \
    ASAN_OPTIONS="detect_leaks=1:abort_on_error=0" \
    LSAN_OPTIONS="suppressions=$src/bench/soak/lsan.supp:print_suppressions=1" \
    UBSAN_OPTIONS="print_stacktrace=1"
  rc=$?
  if grep -q 'ERROR: AddressSanitizer\|ERROR: LeakSanitizer\|runtime error:' "$work/asan.log.err"; then
    fail "sanitizer report in the ASan run (see $work/asan.log.err)"
  fi
  [ $rc -eq 0 ] || fail "ASan run ended with status $rc (see $work/asan.log.err)"
  grep -q '^soak: done' "$work/asan.log" || fail "ASan run did not shut down cleanly"
fi

# 3. Two players and two exports at once.
if [ $skip_load -eq 0 ]; then
  echo "soak: two players and two exports at once" >&2
  nice "$clipmaker" --player "$player" --out "$work/clipA" \
    --synth channel=0,size=704x480,duration=60 --synth channel=1,size=352x288,duration=60 >/dev/null &&
    nice "$clipmaker" --player "$player" --out "$work/clipB" \
      --synth channel=0,codec=h265,size=640x360,duration=60 --synth channel=3,size=352x288,duration=60,gap=20/5 \
      >/dev/null || { echo "soak: cannot make the load clips" >&2; exit 1; }
  chmod +x "$work/clipA" "$work/clipB"
  run_driver "$driver" "$work/clipA" 90 "$work/playerA.log" & pa=$!
  run_driver "$driver" "$work/clipB" 90 "$work/playerB.log" & pb=$!
  (cd "$work" && HOME="$work/home" ./clipA --export-avi "$work/outA" >"$work/exportA.log" 2>&1) & ea=$!
  (cd "$work" && HOME="$work/home" ./clipB --export-avi "$work/outB" >"$work/exportB.log" 2>&1) & eb=$!
  for p in A B; do
    v=pa; [ $p = B ] && v=pb
    wait "${!v}" || fail "player $p ended with status $?"
    grep -q '^soak: done' "$work/player$p.log" || fail "player $p did not shut down cleanly"
  done
  wait $ea || fail "export A ended with status $? ($(tail -1 "$work/exportA.log"))"
  wait $eb || fail "export B ended with status $? ($(tail -1 "$work/exportB.log"))"
  files=$(find "$work/outA" "$work/outB" -type f \( -name '*.avi' -o -name '*.smi' \) | wc -l)
  [ "$files" -eq 8 ] || fail "the exports left $files AVI and SAMI files, not 8"
  while IFS= read -r f; do
    errors=$(ffprobe -v error "$f" 2>&1 | grep -v '^\[h264 @\|^\[hevc @')
    [ -z "$errors" ] || fail "ffprobe: $f: $errors"
  done < <(find "$work/outA" "$work/outB" -type f \( -name '*.avi' -o -name '*.smi' \))
  # Each export folder's checksum list names every file it wrote (and the
  # clip): the bytes on disk must be the ones listed.
  for out in "$work/outA" "$work/outB"; do
    sums=$(find "$out" -name SHA256SUMS | head -n 1)
    if [ -z "$sums" ]; then
      fail "no SHA256SUMS in $out"
    elif ! check=$(cd "$(dirname "$sums")" && sha256sum --quiet -c SHA256SUMS 2>&1); then
      fail "sha256sum -c $sums: $check"
    fi
  done
fi

if [ $status -eq 0 ]; then
  echo "soak: PASS (logs in $work)" >&2
else
  echo "soak: FAILED (logs in $work)" >&2
fi
exit $status
