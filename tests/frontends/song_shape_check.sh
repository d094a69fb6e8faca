#!/usr/bin/env bash
# Runs songtool info on a SongImage and checks the shape of FernglowDrift.
#   song_shape_check.sh SONGTOOL IMAGE
# One pass is 1260 rows of 50 Blocks, but row 700 lasts 5 Blocks (speed 5, then 50 again):
# 1259 * 50 + 5 = 62955 Blocks.
set -u
songtool=$1 image=$2
fail() { echo "FAIL: $*"; exit 1; }

info=$("$songtool" info "$image") || fail "songtool info $image"
for line in "speed +50 Blocks per row" "rows per beat +2$" "channels +16$" "master channel +15$" \
    "order length +23: " "patterns +20$" "phrases +15$" "one pass +1260 rows, 62955 Blocks "; do
  grep -Eq "^$line" <<<"$info" || fail "songtool info lacks '$line'"
done

# Every pattern 0..19 is played.
order=$(sed -n 's/^order length *23: //p' <<<"$info")
[[ $(wc -w <<<"$order") == 23 ]] || fail "the OrderList is '$order'"
for ((p = 0; p < 20; ++p)); do
  grep -Eq "(^| )$p( |$)" <<<"$order" || fail "pattern $p is not in the OrderList '$order'"
done
echo ok
