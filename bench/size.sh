#!/usr/bin/env bash
# How small a player built on the engine is: songtiny stripped and after `xz -9e`, the song image
# alone, songwav for scale, and each layer's share of songtiny's code and data (`size` of the
# objects songtiny is linked from, before the linker drops what nothing calls). One table, the
# one docs/performance.md shows. Run from anywhere after scripts/build.sh:
#   bench/size.sh [BUILD_DIR]    (default: build/ beside this script's folder)
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-$root/build}
tiny=$build/songtiny/songtiny
image=$build/songdata/song.fgimg
[[ -x "$tiny" ]] || { echo "size.sh: $tiny is missing; run scripts/build.sh" >&2; exit 1; }
[[ -f "$image" ]] || image=$(sed -n 's/^FG_SONG_IMAGE:[A-Z]*=//p' "$build/CMakeCache.txt")
[[ -f "$image" ]] || { echo "size.sh: no song image in $build" >&2; exit 1; }
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

xzBytes() { xz -9e -c "$1" | wc -c; }
row() { printf '| %-46s | %9s | %9s |\n' "$1" "$2" "$3"; }

strip -o "$scratch/songwav" "$build/songwav/songwav"
printf '| %-46s | %9s | %9s |\n' "file" "bytes" "xz -9e"
printf '|%s|%s|%s|\n' "$(printf -- '-%.0s' {1..48})" "-----------" "-----------"
tinyXz=$(xzBytes "$tiny")
row "songtiny, stripped (song included)" "$(stat -c %s "$tiny")" "$tinyXz"
row "the song image alone" "$(stat -c %s "$image")" "$(xzBytes "$image")"
row "songwav, stripped (as built, for speed)" "$(stat -c %s "$scratch/songwav")" \
  "$(xzBytes "$scratch/songwav")"

echo
printf '| %-30s | %9s | %9s | %9s |\n' "songtiny's objects" "text" "data" "bss"
printf '|%s|%s|%s|%s|\n' "$(printf -- '-%.0s' {1..32})" "-----------" "-----------" "-----------"
objects=$build/songtiny/CMakeFiles/songtiny.dir
layer() {
  local name=$1
  shift
  size -t "$@" | tail -n 1 | awk -v n="$name" '{printf "| %-30s | %9d | %9d | %9d |\n", n, $1, $2, $3}'
}
for folder in dsp model graph devices render sequencer facade; do
  layer "engine/$folder" "$objects"/__/engine/$folder/*.o
done
layer "songtiny (main, reader, pass)" "$objects"/*.o
layer "songdata (the image)" "$objects"/__/songdata/*.o

goal=$((40 * 1024))
echo
if ((tinyXz <= goal)); then
  echo "songtiny after xz -9e: $tinyXz bytes, within the goal of $goal"
else
  echo "songtiny after xz -9e: $tinyXz bytes, over the goal of $goal"
  exit 1
fi
