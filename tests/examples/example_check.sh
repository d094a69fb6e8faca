#!/usr/bin/env bash
# Compiles an example song to the image recorded for it, renders one pass of its OrderList (at
# most 6000 Blocks) as 32-bit float and as 16-bit PCM, and checks that it sounds and does not
# clip:
#   - every float sample is a number (no NaN, no infinity) and below 1.0 in magnitude;
#   - no 16-bit sample sits at the clamp, +-32767;
#   - some sample is above -40 dBFS (0.01), in both formats.
#   example_check.sh SONGTOOL SONG.fgsong WORK_DIR
set -u
songtool=$1 song=$2
name=$(basename "$song" .fgsong)
work=$3/$name
fail() { echo "FAIL: $name: $*"; exit 1; }
rm -rf "$work" && mkdir -p "$work" || fail "cannot make $work"

"$songtool" compile "$song" -o "$work/song.fgimg" || fail "does not compile"
# The image is the one recorded in example_images.sha256: rewriting an example's text (units,
# mode names, reuse, comments) keeps its bytes. A change meant to alter the sound records the
# new sum there.
record=$(dirname "${BASH_SOURCE[0]}")/example_images.sha256
expected=$(awk -v n="$name" '$2 == n { print $1 }' "$record")
actual=$(sha256sum <"$work/song.fgimg" | cut -d' ' -f1)
[[ -n "$expected" ]] || fail "example_images.sha256 has no sum for $name (add: $actual  $name)"
[[ "$actual" == "$expected" ]] || fail "compiles to other bytes than example_images.sha256 records ($actual)"
# "one pass        128 rows, 4480 Blocks (15.24 s)"
blocks=$("$songtool" info "$work/song.fgimg" | sed -n 's/^one pass .* rows, \([0-9]*\) Blocks.*/\1/p')
[[ -n "$blocks" ]] || fail "songtool info shows no pass length"
((blocks > 6000)) && blocks=6000
((blocks >= 300)) || fail "one pass is only $blocks Blocks; an example plays a few bars"

for format in f32 s16; do
  "$songtool" render "$work/song.fgimg" -o "$work/$format.wav" --blocks "$blocks" \
    --format "$format" --threads 0 2>/dev/null || fail "render --format $format failed"
done

# The samples follow the header (58 bytes for floats, 44 for 16-bit), interleaved left, right.
read -r bad fpeak < <(tail -c +59 "$work/f32.wav" | od -An -v -t f4 | awk '
  { for (i = 1; i <= NF; ++i) {
      if ($i ~ /[nN][aA][nN]|[iI][nN][fF]/) { ++bad; continue }
      v = $i + 0; if (v < 0) v = -v; if (v > peak) peak = v } }
  END { printf "%d %.6f\n", bad, peak }')
read -r clamped speak < <(tail -c +45 "$work/s16.wav" | od -An -v -t d2 | awk '
  { for (i = 1; i <= NF; ++i) {
      v = $i + 0; if (v < 0) v = -v; if (v >= 32767) ++clamped; if (v > peak) peak = v } }
  END { printf "%d %d\n", clamped, peak }')

echo "$name: $blocks Blocks, float peak $fpeak, 16-bit peak $speak"
((bad == 0)) || fail "$bad float samples are NaN or infinite"
awk -v p="$fpeak" 'BEGIN { exit !(p < 1.0) }' || fail "float peak $fpeak is not below 1.0"
((clamped == 0)) || fail "$clamped 16-bit samples sit at the clamp"
awk -v p="$fpeak" 'BEGIN { exit !(p > 0.01) }' || fail "silent: float peak $fpeak"
((speak > 327)) || fail "silent: 16-bit peak $speak"
echo ok
