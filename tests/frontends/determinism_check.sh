#!/usr/bin/env bash
# The same image rendered twice, and with 9, 3, 1 and no worker threads, gives the same bytes,
# in 16-bit and in 32-bit float output.
#   determinism_check.sh SONGTOOL IMAGE BLOCKS
set -u
songtool=$1 image=$2 blocks=$3
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
for format in s16 f32; do
  "$songtool" render "$image" --blocks "$blocks" --format $format -o "$scratch/a.wav" 2>/dev/null ||
    { echo "FAIL: render"; exit 1; }
  for run in again 3 1 0; do
    threads=$run
    [[ $run == again ]] && threads=9
    "$songtool" render "$image" --blocks "$blocks" --format $format --threads "$threads" \
      -o "$scratch/b.wav" 2>/dev/null || { echo "FAIL: render with $threads threads"; exit 1; }
    cmp "$scratch/a.wav" "$scratch/b.wav" || { echo "FAIL: $format, $run differs"; exit 1; }
  done
done
echo ok
