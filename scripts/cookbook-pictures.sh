#!/usr/bin/env bash
# Renders every example song in examples/ and writes a spectrogram of it into docs/cookbook/
# (NAME.png for examples/NAME.fgsong), for docs/cookbook.md. Uses the songtool of a build
# (scripts/build.sh) and sox (installed by scripts/setup.sh). Run from anywhere:
#   scripts/cookbook-pictures.sh [BUILD_DIR]      (default: build/ of this checkout)
# The pictures show one pass of each song's OrderList, at most 4480 Blocks (15 s), mixed to
# mono and resampled to 22050 Hz, so they show 0..11 kHz (the low sounds, whose picture would be
# a line at the bottom, to 4000 Hz: 0..2 kHz); 80 dB of range in 10 shades keeps each file at a
# few tens of KB.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-$root/build}
songtool=$build/tools/songtool/songtool
[[ -x "$songtool" ]] || { echo "no songtool at $songtool: run scripts/build.sh first" >&2; exit 1; }
command -v sox >/dev/null || { echo "sox is not installed: run scripts/setup.sh" >&2; exit 1; }

out=$root/docs/cookbook
mkdir -p "$out"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

low_sounds=" kick sub-bass "

for song in "$root"/examples/*.fgsong; do
  name=$(basename "$song" .fgsong)
  "$songtool" compile "$song" -o "$scratch/$name.fgimg"
  blocks=$("$songtool" info "$scratch/$name.fgimg" | sed -n 's/^one pass .* rows, \([0-9]*\) Blocks.*/\1/p')
  ((blocks > 4480)) && blocks=4480
  "$songtool" render "$scratch/$name.fgimg" -o "$scratch/$name.wav" --blocks "$blocks" \
    --threads 0 2>/dev/null
  rate=22050
  [[ "$low_sounds" == *" $name "* ]] && rate=4000
  sox "$scratch/$name.wav" -n remix - rate "$rate" \
    spectrogram -x 600 -y 256 -q 10 -z 80 -t "examples/$name.fgsong" -c "" -o "$out/$name.png"
  echo "$out/$name.png: $blocks Blocks, $(stat -c %s "$out/$name.png") bytes"
done
