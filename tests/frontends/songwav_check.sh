#!/usr/bin/env bash
# Runs songwav as a user would and checks what it prints and writes.
#   songwav_check.sh SONGWAV output SONGTOOL IMAGE [SHA256FILE]
#                                     the 63 progress lines, the file size and header fields;
#                                     songtool render of the same image, on one thread, gives
#                                     the same bytes; with SHA256FILE, the file's SHA-256 is the
#                                     one recorded there (the song's render, bit for bit)
#   songwav_check.sh SONGWAV failures a file that cannot be written: exit 1, the error line,
#                                     nothing left behind, an existing file intact
set -u
songwav=$1
mode=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

expected_lines() {
  printf 'Done\nRendering to wav...\n'
  for ((i = 0; i < 59976; i += 1000)); do printf '%d%%\n' $((i * 100 / 59976)); done
}

u32() { od -An -tu4 -j "$2" -N4 "$1" | tr -d ' '; }
u16() { od -An -tu2 -j "$2" -N2 "$1" | tr -d ' '; }
tag() { dd if="$1" bs=1 skip="$2" count=4 2>/dev/null; }

case "$mode" in
output)
  cd "$scratch" || exit 1
  "$songwav" >stdout.txt 2>stderr.txt
  code=$?
  [[ $code == 0 ]] || fail "exit code $code"
  { expected_lines; printf 'Wave saved to FernglowDrift.wav\n'; } >expected.txt
  cmp -s stdout.txt expected.txt || { diff expected.txt stdout.txt | head; fail "standard output"; }
  [[ $(wc -l <stdout.txt) == 63 ]] || fail "line count"
  f=FernglowDrift.wav
  [[ $(stat -c %s $f) == 35985644 ]] || fail "file size $(stat -c %s $f)"
  [[ $(tag $f 0) == RIFF && $(tag $f 8) == WAVE && $(tag $f 12) == "fmt " && $(tag $f 36) == data ]] ||
    fail "chunk tags"
  [[ $(u32 $f 4) == 35985636 && $(u32 $f 16) == 16 && $(u16 $f 20) == 1 && $(u16 $f 22) == 2 ]] ||
    fail "RIFF size, format chunk size, format or channels"
  [[ $(u32 $f 24) == 44100 && $(u32 $f 28) == 176400 && $(u16 $f 32) == 4 && $(u16 $f 34) == 16 ]] ||
    fail "rate, byte rate, block align or bits"
  [[ $(u32 $f 40) == 35985600 ]] || fail "data size"
  [[ $(ls -A | wc -l) == 4 ]] || fail "stray files: $(ls -A)"
  "$3" render "$4" -o tool.wav --threads 0 2>/dev/null || fail "songtool render failed"
  cmp tool.wav $f || fail "songtool render differs from songwav"
  if [[ -n "${5:-}" ]]; then
    expected=$(cut -d' ' -f1 "$5")
    actual=$(sha256sum $f | cut -d' ' -f1)
    [[ $actual == "$expected" ]] || fail "FernglowDrift.wav has SHA-256 $actual, expected $expected ($5)"
  fi
  ;;
failures)
  # A directory where the file should go: the rename fails.
  mkdir -p "$scratch/dir/FernglowDrift.wav"
  (cd "$scratch/dir" && "$songwav" >stdout.txt 2>/dev/null)
  code=$?
  [[ $code == 1 ]] || fail "directory case: exit code $code"
  [[ $(tail -n 1 "$scratch/dir/stdout.txt") == "Error. Could not save wav." ]] || fail "directory case: last line"
  [[ $(wc -l <"$scratch/dir/stdout.txt") == 63 ]] || fail "directory case: line count"
  [[ $(ls -A "$scratch/dir" | wc -l) == 2 ]] || fail "directory case: stray files: $(ls -A "$scratch/dir")"
  # A file size limit makes the writes fail part way; the existing file must stay as it was.
  mkdir -p "$scratch/full"
  printf 'an earlier render\n' >"$scratch/full/FernglowDrift.wav"
  (cd "$scratch/full" && trap '' XFSZ && ulimit -f 2048 && exec "$songwav" >stdout.txt 2>/dev/null)
  code=$?
  [[ $code == 1 ]] || fail "short write case: exit code $code"
  [[ $(tail -n 1 "$scratch/full/stdout.txt") == "Error. Could not save wav." ]] || fail "short write case: last line"
  [[ $(cat "$scratch/full/FernglowDrift.wav") == "an earlier render" ]] || fail "the existing file changed"
  [[ $(ls -A "$scratch/full" | wc -l) == 2 ]] || fail "short write case: stray files: $(ls -A "$scratch/full")"
  ;;
*) fail "unknown mode $mode" ;;
esac
echo "ok"
