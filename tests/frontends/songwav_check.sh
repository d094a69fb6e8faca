#!/usr/bin/env bash
# Runs songwav as a user would and checks what it prints and writes.
#   songwav_check.sh SONGWAV BLOCKS output SONGTOOL IMAGE [SHA256FILE]
#                     the progress lines (63 for the song's 59976 Blocks), the file size and
#                     header fields; songtool render of the same image, on one thread, gives the
#                     same bytes; with SHA256FILE, the file's SHA-256 is the one recorded there
#                     (the song's render, bit for bit)
#   songwav_check.sh SONGWAV BLOCKS failures
#                     a file that cannot be written: exit 1, the error line, nothing left
#                     behind, an existing file intact; killed while it writes: no temporary
#                     file left, the existing file intact
# BLOCKS is the number of Blocks the program renders (SONG_BLOCKS).
set -u
songwav=$1 blocks=$2 mode=$3 songtool=${4:-} image=${5:-} digest=${6:-}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

expected_lines() {
  printf 'Done\nRendering to wav...\n'
  for ((i = 0; i < blocks; i += 1000)); do printf '%d%%\n' $((i * 100 / blocks)); done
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
  lines=$(( (blocks + 999) / 1000 + 3 ))
  [[ $(wc -l <stdout.txt) == "$lines" ]] || fail "line count"
  f=FernglowDrift.wav
  data=$((blocks * 600))
  [[ $(stat -c %s $f) == $((data + 44)) ]] || fail "file size $(stat -c %s $f)"
  [[ $(tag $f 0) == RIFF && $(tag $f 8) == WAVE && $(tag $f 12) == "fmt " && $(tag $f 36) == data ]] ||
    fail "chunk tags"
  [[ $(u32 $f 4) == $((data + 36)) && $(u32 $f 16) == 16 && $(u16 $f 20) == 1 && $(u16 $f 22) == 2 ]] ||
    fail "RIFF size, format chunk size, format or channels"
  [[ $(u32 $f 24) == 44100 && $(u32 $f 28) == 176400 && $(u16 $f 32) == 4 && $(u16 $f 34) == 16 ]] ||
    fail "rate, byte rate, block align or bits"
  [[ $(u32 $f 40) == "$data" ]] || fail "data size"
  [[ $(ls -A | wc -l) == 4 ]] || fail "stray files: $(ls -A)"
  "$songtool" render "$image" --blocks "$blocks" -o tool.wav --threads 0 2>/dev/null || fail "songtool render failed"
  cmp tool.wav $f || fail "songtool render differs from songwav"
  if [[ -n "$digest" ]]; then
    expected=$(cut -d' ' -f1 "$digest")
    actual=$(sha256sum $f | cut -d' ' -f1)
    [[ $actual == "$expected" ]] || fail "FernglowDrift.wav has SHA-256 $actual, expected $expected ($digest)"
  fi
  ;;
failures)
  # A directory where the file should go: the rename fails.
  mkdir -p "$scratch/dir/FernglowDrift.wav"
  (cd "$scratch/dir" && "$songwav" >stdout.txt 2>/dev/null)
  code=$?
  [[ $code == 1 ]] || fail "directory case: exit code $code"
  [[ $(tail -n 1 "$scratch/dir/stdout.txt") == "Error. Could not save wav." ]] || fail "directory case: last line"
  [[ $(wc -l <"$scratch/dir/stdout.txt") == $(( (blocks + 999) / 1000 + 3 )) ]] ||
    fail "directory case: line count"
  [[ $(ls -A "$scratch/dir" | wc -l) == 2 ]] || fail "directory case: stray files: $(ls -A "$scratch/dir")"
  # A file size limit makes the writes fail part way; the existing file must stay as it was.
  mkdir -p "$scratch/full"
  printf 'an earlier render\n' >"$scratch/full/FernglowDrift.wav"
  # A quarter of the file, at most 1 MiB, in blocks of 512 bytes; songwav itself ignores SIGXFSZ.
  limit=$((blocks * 600 / 2048))
  ((limit > 2048)) && limit=2048
  (cd "$scratch/full" && ulimit -f $limit && exec "$songwav" >stdout.txt 2>/dev/null)
  code=$?
  [[ $code == 1 ]] || fail "short write case: exit code $code"
  [[ $(tail -n 1 "$scratch/full/stdout.txt") == "Error. Could not save wav." ]] || fail "short write case: last line"
  [[ $(cat "$scratch/full/FernglowDrift.wav") == "an earlier render" ]] || fail "the existing file changed"
  [[ $(ls -A "$scratch/full" | wc -l) == 2 ]] || fail "short write case: stray files: $(ls -A "$scratch/full")"
  # Ended by a signal while it writes (a song long enough to be caught at it): the temporary
  # file goes, the existing file stays.
  if ((blocks >= 20000)); then
    for sig in TERM INT; do
      mkdir -p "$scratch/kill$sig"
      cd "$scratch/kill$sig" || exit 1
      printf 'an earlier render\n' >FernglowDrift.wav
      # A background job starts with SIGINT ignored; give it the default back.
      perl -e '$SIG{INT} = "DEFAULT"; exec @ARGV' "$songwav" >stdout.txt 2>/dev/null &
      pid=$!
      for ((try = 0; try < 400; ++try)); do
        compgen -G 'FernglowDrift.wav.tmp-*' >/dev/null && break
        sleep 0.05
      done
      compgen -G 'FernglowDrift.wav.tmp-*' >/dev/null || fail "SIG$sig: no temporary file appeared"
      sleep 0.5
      kill -$sig $pid
      wait $pid
      code=$?
      ((code > 128)) || fail "SIG$sig: exit code $code"
      [[ $(ls -A | sort | tr '\n' ' ') == "FernglowDrift.wav stdout.txt " ]] || fail "SIG$sig: stray files: $(ls -A)"
      [[ $(cat FernglowDrift.wav) == "an earlier render" ]] || fail "SIG$sig: the existing file changed"
    done
  fi
  ;;
*) fail "unknown mode $mode" ;;
esac
echo "ok"
