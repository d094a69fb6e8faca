#!/usr/bin/env bash
# The figures of docs/performance.md, in one go: song_bench on every usable processor and on two,
# song_bench on a 20-second excerpt while stress-ng keeps every processor busy, and songwav's
# peak memory. Run from anywhere after scripts/build.sh:
#   bench/song_bench.sh [BUILD_DIR]    (default: build/ beside this script's folder)
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-$root/build}
bench="$build/bench/song_bench"
[[ -x "$bench" ]] || { echo "song_bench.sh: $bench is missing; run scripts/build.sh" >&2; exit 1; }
command -v stress-ng >/dev/null || { echo "song_bench.sh: stress-ng is missing (scripts/setup.sh)" >&2; exit 1; }

echo "== the built-in song, paired runs"
"$bench" --repeat 3

echo
echo "== a 20-second excerpt (5880 Blocks) with stress-ng --cpu $(nproc) beside it"
stress-ng --cpu "$(nproc)" --timeout 900 --quiet &
stress=$!
trap 'kill "$stress" 2>/dev/null || true' EXIT
sleep 1
"$bench" --blocks 5880 --repeat 3 --no-pair
kill "$stress"
wait "$stress" 2>/dev/null || true
trap - EXIT

echo
echo "== songwav's peak memory"
scratch=$(mktemp -d)
(cd "$scratch" && /usr/bin/time -f "songwav: %M KiB peak resident, %e s wall" "$build/songwav/songwav" >/dev/null)
rm -rf "$scratch"
