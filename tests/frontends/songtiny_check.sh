#!/usr/bin/env bash
# songtiny, the player built for size, prints what songwav prints and writes the same file, bit
# for bit, and is linked dynamically against the system's C, C++ and math libraries.
#   songtiny_check.sh SONGTINY SONGWAV
set -u
songtiny=$1 songwav=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

mkdir "$scratch/tiny" "$scratch/wav"
(cd "$scratch/tiny" && "$songtiny" >stdout.txt) || fail "songtiny exited $?"
(cd "$scratch/wav" && "$songwav" >stdout.txt) || fail "songwav exited $?"
cmp -s "$scratch/tiny/stdout.txt" "$scratch/wav/stdout.txt" ||
  fail "songtiny printed: $(head -c 300 "$scratch/tiny/stdout.txt")"
cmp "$scratch/tiny/FernglowDrift.wav" "$scratch/wav/FernglowDrift.wav" ||
  fail "songtiny's FernglowDrift.wav differs from songwav's"
[ "$(ls "$scratch/tiny")" = "$(printf 'FernglowDrift.wav\nstdout.txt')" ] ||
  fail "songtiny left other files: $(ls "$scratch/tiny")"

needed=$(readelf -d "$songtiny" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | sort | tr '\n' ' ')
for lib in libc.so.6 libm.so.6 libstdc++.so.6; do
  case " $needed" in *" $lib "*) ;; *) fail "songtiny does not link $lib dynamically: $needed" ;; esac
done

# A file that cannot be made: the error line after the progress lines, exit 1, nothing left
# but what was there.
mkdir "$scratch/blocked" "$scratch/blocked/FernglowDrift.wav"
(cd "$scratch/blocked" && "$songtiny" >stdout.txt)
status=$?
[ $status -eq 1 ] || fail "songtiny exited $status where the file cannot be made"
[ "$(tail -n 1 "$scratch/blocked/stdout.txt")" = "Error. Could not save wav." ] ||
  fail "songtiny printed $(tail -n 1 "$scratch/blocked/stdout.txt") where the file cannot be made"
[ -d "$scratch/blocked/FernglowDrift.wav" ] &&
  [ "$(ls "$scratch/blocked" | tr '\n' ' ')" = "FernglowDrift.wav stdout.txt " ] ||
  fail "songtiny left $(ls "$scratch/blocked") where the file cannot be made"
echo "ok: songtiny's output is songwav's"
