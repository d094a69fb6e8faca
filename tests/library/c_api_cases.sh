#!/usr/bin/env bash
# The C API's test program against what songtool renders of the same songs.
#   c_api_cases.sh SONGTOOL C_API_TEST SOURCE_DIR WORK_DIR
set -euo pipefail
tool=$1 test=$2 src=$3 work=$4
rm -rf "$work"
mkdir -p "$work"
cd "$work"
cp "$src/tests/fixtures/tiny.fgsong" "$src/tests/fixtures/odd.fgimg" .
"$tool" compile tiny.fgsong -o tiny.fgimg
"$tool" render tiny.fgimg --format f32 --blocks 800 -o full.wav 2>/dev/null
"$tool" render tiny.fgimg --format f32 --blocks 800 --mute 1 -o mute1.wav 2>/dev/null
"$tool" render tiny.fgimg --format f32 --from 1:2 --blocks 100 -o from.wav 2>/dev/null
cp "$src/tests/library/stop.fgsong" bad.fgsong
sed 's/operation 3!/operation 2/' bad.fgsong >good.fgsong
# A sampler that records the bad device while the song loads.
sed -e 's/    inputs a a/    inputs s s\n  device s sampler\n    sampleLength 1\n    inputs a/' \
  bad.fgsong >load.fgsong
exec "$test" .
