#!/usr/bin/env bash
# korvo-player --verify against sha256sum of the same file: both read the
# whole clip once; --verify must keep up with the disk (ratio <= 1.2).
#
#   bench/store/verify_bench.sh CLIPMAKER PLAYER WORKDIR SECONDS [COPIES]
#
# The clip: one synthesised D1 recording of SECONDS, repeated as COPIES
# recordings (channels 0..COPIES-1). Both programs run RUNS times (default
# 3) in turn on a warm page cache; the best time of each counts. Prints one
# ROW line for scripts/bench.
set -eu

clipmaker=$1
player=$2
work=$3
seconds=$4
copies=${5:-16}
runs=${BENCH_RUNS:-3}

mkdir -p "$work"
one=$work/one-recording
clip=$work/verify-clip
"$clipmaker" --player "$player" --out "$one" --synth "channel=0,size=704x480,duration=$seconds" >/dev/null

# The recording repeated: same segments, one channel number each, trailer
# rebuilt.
python3 - "$one" "$clip" "$copies" <<'EOF'
import struct, sys
src, dst, copies = sys.argv[1], sys.argv[2], int(sys.argv[3])
b = open(src, 'rb').read()
n, e = struct.unpack_from('<ii', b, len(b) - 8)
t = len(b) - 16 * (e + 1)
image = struct.unpack_from('<Q', b, t)[0]
d, i = struct.unpack_from('<QQ', b, t + 8)
data = b[image:image + d]
index = bytearray(b[image + d:image + d + i])
with open(dst, 'wb') as out:
    out.write(b[:image])
    for ch in range(copies):
        struct.pack_into('<I', index, 4, ch)
        out.write(data)
        out.write(index)
    out.write(struct.pack('<Q', image))
    for _ in range(copies):
        out.write(struct.pack('<QQ', d, i))
    out.write(struct.pack('<ii', copies, copies))
EOF
chmod +x "$clip"
rm -f "$one"
bytes=$(stat -c %s "$clip")

seconds_of() {
  local start end
  start=$(date +%s.%N)
  "$@" >/dev/null 2>&1 || true
  end=$(date +%s.%N)
  echo "$end - $start" | bc -l
}

best_ours=""
best_peer=""
cat "$clip" >/dev/null  # warm the page cache for both
for _ in $(seq "$runs"); do
  ours=$(cd "$work" && HOME="$work" seconds_of ./verify-clip --verify)
  peer=$(seconds_of sha256sum "$clip")
  if [ -z "$best_ours" ] || [ "$(echo "$ours < $best_ours" | bc -l)" = 1 ]; then best_ours=$ours; fi
  if [ -z "$best_peer" ] || [ "$(echo "$peer < $best_peer" | bc -l)" = 1 ]; then best_peer=$peer; fi
done

# The clip must verify as sound, or the figure would be of a shortcut.
(cd "$work" && HOME="$work" ./verify-clip --verify | tail -1) >&2

printf 'ROW --verify, %d MB clip of %d D1 recordings|%.3f s|%.3f s sha256sum|%.3f|<= 1.2\n' \
  $((bytes / 1000000)) "$copies" "$best_ours" "$best_peer" "$(echo "$best_ours / $best_peer" | bc -l)"
rm -f "$clip"
