#!/usr/bin/env bash
# The load estimate against what loading takes, for a table of songs: the examples, the test
# fixtures, the built-in song and generated songs of pads and of samplers (recording cheap and
# slow sources). For each song the estimate songtool info gives (memory, time on one core), the
# peak resident memory of a render of one Block, and the time of that render beyond an empty
# song's, on one processor and on all of them. The memory estimate must cover the peak (songtool render refuses a song whose
# estimate passes --max-memory); the time estimate should lie between the one-processor time
# and 1.5 times it (the ratio is shown where the load takes 20 ms or more). Run from anywhere
# after scripts/build.sh:
#   bench/load_estimate.sh [BUILD_DIR]    (default: build/ beside this script's folder)
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-$root/build}
tool="$build/tools/songtool/songtool"
[[ -x "$tool" ]] || { echo "load_estimate.sh: $tool is missing; run scripts/build.sh" >&2; exit 1; }
command -v taskset >/dev/null || { echo "load_estimate.sh: taskset is missing" >&2; exit 1; }
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cd "$scratch"

head() { printf 'speed 1\nrowsPerBeat 1\nmaster 0\norder 0\nchannel c\n  device out output\n    inputs m m\n  device m mixer\n'; }
printf 'speed 1\nrowsPerBeat 1\nmaster 0\norder 0\nchannel c\n  device out output\npattern 0 rows 1\n' >empty.fgsong
for n in 1 5 10 20 40; do
  { head; for i in $(seq "$n"); do printf '  device p%d pad\n    phaseSeed %d\n    harmonicCount 50\n    bandwidth 127\n' "$i" "$i"; done
    printf 'pattern 0 rows 1\n'; } >"pads$n.fgsong"
  { head; printf '  device k constant\n    value 220.0\n  device o oscillator\n    waveform 2\n    inputs k\n  device f filter\n    inputs o\n  device w waveshaper\n    inputs f\n'
    for i in $(seq "$n"); do printf '  device s%d sampler\n    sampleLength 255\n    inputs w\n' "$i"; done
    printf 'pattern 0 rows 1\n'; } >"samplers$n.fgsong"
  # The same recording at the slowest settings of its devices (a sine, a band-pass filter whose
  # cutoff and resonance follow a second sine, the exponential shape): the estimate's safe side.
  { head; printf '  device k constant\n    value 220.0\n  device o oscillator\n    inputs k\n  device l oscillator\n    inputs k\n'
    printf '  device f filter\n    filterMode 2\n    cutoff 800\n    cutoffDepth 3000\n    resonanceDepth 50\n    inputs o l l\n  device w waveshaper\n    shape 3\n    inputs f\n'
    for i in $(seq "$n"); do printf '  device s%d sampler\n    sampleLength 255\n    inputs w\n' "$i"; done
    printf 'pattern 0 rows 1\n'; } >"slow-samplers$n.fgsong"
done
"$build/tools/songtool/songtool" dump "$build/songdata/song.fgimg" >built-in.fgsong

# The median of five runs of a render of one Block: "seconds KiB" (wall time, peak resident).
measure() {
  local runs=() start end
  for _ in 1 2 3 4 5; do
    start=$EPOCHREALTIME
    /usr/bin/time -o t.txt -f "%M" "$@" --blocks 1 -o out.wav --max-load-time 1000 >/dev/null 2>&1
    end=$EPOCHREALTIME
    runs+=("$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.4f", b - a }') $(cat t.txt)")
  done
  printf '%s\n' "${runs[@]}" | sort -n | sed -n 3p
}

read -r empty1 _ <<<"$(measure taskset -c 0 "$tool" render empty.fgsong)"
read -r emptyN _ <<<"$(measure "$tool" render empty.fgsong)"
printf '%-22s %10s %10s %8s %9s %9s %7s\n' song "est MiB" "peak MiB" "est s" "1 cpu s" "pool s" "est/1cpu"
for song in "$root"/examples/*.fgsong "$root"/tests/fixtures/*.fgsong built-in.fgsong pads*.fgsong samplers*.fgsong \
  slow-samplers*.fgsong; do
  line=$("$tool" info "$song" 2>/dev/null | grep '^loading') || continue
  mib=$(sed -n 's/.*about \([0-9.]*\) \(MiB\|GiB\|KiB\).*/\1 \2/p' <<<"$line")
  est=$(sed -n 's/.* and \([0-9.e-]*\) s (estimated).*/\1/p' <<<"$line")
  read -r one peak <<<"$(measure taskset -c 0 "$tool" render "$song")"
  read -r pool _ <<<"$(measure "$tool" render "$song")"
  awk -v s="$(basename "$song")" -v m="$mib" -v p="$peak" -v e="$est" -v o="$one" -v n="$pool" \
    -v o0="$empty1" -v n0="$emptyN" 'BEGIN {
      split(m, a, " "); mb = a[1] * (a[2] == "GiB" ? 1024 : a[2] == "KiB" ? 1 / 1024 : 1);
      l1 = o - o0; ln = n - n0; if (l1 < 0) l1 = 0; if (ln < 0) ln = 0;
      ratio = l1 >= 0.02 ? sprintf("%7.2f", e / l1) : "      -";
      printf "%-22s %10.1f %10.1f %8.3f %9.3f %9.3f %s%s\n", s, mb, p / 1024, e, l1, ln, ratio,
        (p / 1024 > mb ? "  over the memory estimate" : "")
    }'
done
