#!/bin/sh
# Cases that run the songtool program: songtool_cases.sh CASE SONGTOOL SOURCE_DIR WORK_DIR
# Each case exits 0 when songtool behaves as it should and prints what went wrong otherwise.
set -u
case_name=$1
tool=$2
src=$3
work=$4/$case_name
rm -rf "$work" && mkdir -p "$work" && cd "$work" || exit 1
odd=$src/tests/fixtures/odd.fgimg
tiny=$src/tests/fixtures/tiny.fgsong

fail() { echo "FAIL: $*"; exit 1; }

# Runs songtool, keeping its exit code in $status and its standard error in err.txt.
run() { "$tool" "$@" >out.txt 2>err.txt; status=$?; }

case $case_name in
  help)
    run --help; [ $status -eq 0 ] && grep -q "usage: songtool" out.txt || fail "--help"
    run --version; [ $status -eq 0 ] && grep -q "^songtool [0-9]" out.txt || fail "--version"
    for c in info dump compile render devices; do
      run $c --help; [ $status -eq 0 ] && grep -q "usage: songtool $c" out.txt || fail "$c --help"
      run help $c; [ $status -eq 0 ] && grep -q "usage: songtool $c" out.txt || fail "help $c"
    done
    run; [ $status -eq 2 ] || fail "no arguments gave $status"
    run frobnicate; [ $status -eq 2 ] && grep -q "unknown command" err.txt || fail "unknown command"
    run info; [ $status -eq 2 ] || fail "info without FILE gave $status"
    run compile "$tiny"; [ $status -eq 2 ] && grep -q -- "-o" err.txt || fail "compile without -o"
    run render "$odd" --format s24; [ $status -eq 2 ] || fail "render --format s24 gave $status"
    run devices; [ $status -eq 0 ] && grep -q "^ 516  filter " out.txt || fail "devices listing"
    run devices 516; [ $status -eq 0 ] && grep -q '^`filter`: DeviceType 516' out.txt || fail "devices 516"
    run devices filtre; [ $status -eq 2 ] && grep -q "no DeviceType 'filtre'" err.txt || fail "devices filtre"
    ;;
  info)
    run info "$odd"; [ $status -eq 0 ] || fail "info exit $status: $(cat err.txt)"
    for line in "bytes           171" "speed           6 Blocks per row" "rows per beat   4" \
        "channels        2" "order length    2: 1 0" "master channel  5 (not a channel" \
        "patterns        2" "phrases         2" "one pass        3 rows, 24 Blocks" \
        "lanes: 2 (ControllerIds 3, none)" "      1  514 envelope" "patch: version 3, 0 devices"; do
      grep -q -F "$line" out.txt || fail "info lacks '$line'"
    done
    ;;
  dump_compile_identical)
    "$tool" dump "$odd" | "$tool" compile - -o odd.fgimg || fail "dump | compile"
    cmp "$odd" odd.fgimg || fail "the compiled dump differs from the image"
    "$tool" dump --compact "$odd" >compact.fgsong && "$tool" compile compact.fgsong -o compact.fgimg 2>/dev/null ||
      fail "dump --compact | compile"
    cmp "$odd" compact.fgimg || fail "the compiled compact dump differs from the image"
    [ "$(wc -l <compact.fgsong)" -lt "$("$tool" dump "$odd" | wc -l)" ] || fail "the compact dump is not shorter"
    run dump "$odd" -o odd.fgsong; [ $status -eq 0 ] || fail "dump -o"
    run compile odd.fgsong -o again.fgimg; [ $status -eq 0 ] && cmp "$odd" again.fgimg || fail "dump -o, compile"
    ;;
  compile_deterministic)
    run compile "$tiny" -o a.fgimg; [ $status -eq 0 ] || fail "compile: $(cat err.txt)"
    run compile "$tiny" -o b.fgimg; cmp a.fgimg b.fgimg || fail "two compiles differ"
    "$tool" dump a.fgimg | "$tool" compile - -o c.fgimg && cmp a.fgimg c.fgimg || fail "dump of compile"
    # The example in the format's documentation compiles.
    sed -n '/^# Two channels/,/^  3  off/p' "$src/docs/song-source-format.md" >doc.fgsong
    [ -s doc.fgsong ] || fail "no example found in docs/song-source-format.md"
    run compile doc.fgsong -o doc.fgimg; [ $status -eq 0 ] || fail "doc example: $(cat err.txt)"
    ;;
  truncated)
    head -c 100 "$odd" >short.fgimg
    for c in info dump render; do
      run $c short.fgimg
      [ $status -eq 2 ] || fail "$c of a truncated image gave $status"
      [ "$(wc -l <err.txt)" -eq 1 ] && grep -q "short.fgimg: byte [0-9]*: " err.txt || fail "$c: $(cat err.txt)"
    done
    cat "$odd" "$odd" >long.fgimg
    run info long.fgimg; [ $status -eq 2 ] && grep -q "byte 171: expected the end" err.txt || fail "over-long"
    run info missing.fgimg; [ $status -eq 2 ] || fail "missing file gave $status"
    ;;
  bad_source)
    printf 'speed 1\nrowsPerBeat 1\nmaster 0\nchannel c\n  device o oscillatr\n' >bad.fgsong
    echo keep >out.fgimg
    run compile bad.fgsong -o out.fgimg
    [ $status -eq 2 ] || fail "a bad source gave $status"
    grep -q "^bad.fgsong:5:12: unknown device type 'oscillatr'" err.txt || fail "message: $(cat err.txt)"
    [ "$(cat out.fgimg)" = keep ] || fail "the existing output was touched"
    [ "$(ls | grep -c tmp)" -eq 0 ] || fail "a temporary file was left: $(ls)"
    # Every error is reported, each with its line and column.
    printf 'speed x\nrowsPerBeat 1\nmaster 0\nchannel c\n  volume 300\n  device o output\n    inputs nix\n' >three.fgsong
    run compile three.fgsong -o out.fgimg
    [ $status -eq 2 ] && [ "$(wc -l <err.txt)" -eq 3 ] || fail "three errors: $(cat err.txt)"
    grep -q "^three.fgsong:1:7: the speed must be a whole number" err.txt &&
      grep -q "^three.fgsong:5:10: the volume must be 0..255" err.txt &&
      grep -q "^three.fgsong:7:12: this channel has no device 'nix'" err.txt || fail "three errors: $(cat err.txt)"
    ;;
  write_failure)
    run compile "$tiny" -o no/such/dir/out.fgimg; [ $status -eq 1 ] || fail "compile to a missing directory gave $status"
    mkdir ro && chmod 555 ro
    if [ "$(id -u)" -ne 0 ]; then
      run dump "$odd" -o ro/out.fgsong; [ $status -eq 1 ] || fail "dump into a read-only directory gave $status"
    fi
    echo x >afile
    run dump "$odd" -o afile/out.fgsong; [ $status -eq 1 ] || fail "dump below a file gave $status"
    run dump "$odd" -o ro; [ $status -eq 1 ] || fail "dump onto a directory gave $status"
    # A device is written in place, never replaced: /dev/full refuses the bytes.
    run dump "$odd" -o /dev/full; [ $status -eq 1 ] && [ -c /dev/full ] || fail "dump to /dev/full"
    # A link is followed: the file it names is replaced and the link stays.
    echo old >target.fgsong && ln -s target.fgsong link.fgsong
    run dump "$odd" -o link.fgsong; [ $status -eq 0 ] && [ -L link.fgsong ] || fail "dump through a link"
    grep -q "^speed 6" target.fgsong || fail "the link's target was not written"
    ;;
  render)
    "$tool" compile "$tiny" -o tiny.fgimg || fail "compile"
    run render tiny.fgimg -o s16.wav --blocks 40 --threads 2; [ $status -eq 0 ] || fail "render: $(cat err.txt)"
    [ "$(wc -c <s16.wav)" -eq $((44 + 40 * 600)) ] || fail "s16 size $(wc -c <s16.wav)"
    run render tiny.fgimg -o f32.wav --blocks 40 --format f32 --threads 0; [ $status -eq 0 ] || fail "render f32"
    [ "$(wc -c <f32.wav)" -eq $((44 + 40 * 1200)) ] || fail "f32 size $(wc -c <f32.wav)"
    # Header fields: format tag 1 / 3 at offset 20, 44100 Hz at 24.
    [ "$(od -An -tu2 -j20 -N2 s16.wav | tr -d ' ')" = 1 ] || fail "s16 format tag"
    [ "$(od -An -tu2 -j20 -N2 f32.wav | tr -d ' ')" = 3 ] || fail "f32 format tag"
    [ "$(od -An -tu4 -j24 -N4 f32.wav | tr -d ' ')" = 44100 ] || fail "frame rate"
    run render tiny.fgimg --blocks 4; [ -f tiny.wav ] || fail "default output name"
    grep -q "rendered 4 of 4 Blocks" err.txt || fail "progress lines: $(cat err.txt)"
    ;;
  check)
    # A song with one warning: check and compile report it; --strict turns it into exit 3, and
    # compile then writes nothing.
    cat >warn.fgsong <<'SONG'
speed 4
rowsPerBeat 4
master 0
order 0
channel loud
  device out output
    inputs gain gain
  device gain mixer
    gain0 255
    inputs osc
  device osc oscillator
    inputs tone
  device tone constant
    value 220.0
  device spare noise
pattern 0 rows 4
  channel loud
    0 C-4
SONG
    run check warn.fgsong; [ $status -eq 0 ] || fail "check gave $status"
    [ "$(wc -l <err.txt)" -eq 1 ] && grep -q "^warn.fgsong:15: warning: channel loud, device spare: nothing reads this noise" err.txt ||
      fail "check: $(cat err.txt)"
    run check warn.fgsong --strict; [ $status -eq 3 ] || fail "check --strict gave $status"
    run compile warn.fgsong -o warn.fgimg; [ $status -eq 0 ] && [ -s warn.fgimg ] || fail "compile with a warning"
    grep -q "^warn.fgsong:15: warning: " err.txt || fail "compile did not warn: $(cat err.txt)"
    run compile warn.fgsong -o strict.fgimg --strict; [ $status -eq 3 ] && [ ! -e strict.fgimg ] || fail "compile --strict"
    # An image is checked too, named by channel and device.
    run check warn.fgimg; [ $status -eq 0 ] && grep -q "^warn.fgimg: channel 0, device noise4: warning: nothing reads" err.txt ||
      fail "check of the image: $(cat err.txt)"
    # The mixer at 4x clamps: a render finds it.
    run check warn.fgimg --render --blocks 20
    [ $status -eq 0 ] && grep -q "^warn.fgimg: render: warning: the output clamps: [0-9]* samples beyond full scale in 20 Blocks" err.txt ||
      fail "check --render: $(cat err.txt)"
    "$tool" compile "$tiny" -o tiny.fgimg 2>/dev/null || fail "compile tiny"
    run check "$src/examples/kick.fgsong" --render --strict; [ $status -eq 0 ] && [ ! -s err.txt ] || fail "a clean example: $(cat err.txt)"
    run check missing.fgsong; [ $status -eq 2 ] || fail "a missing file gave $status"
    printf 'speed 1\nrowsPerBeat 1\n' >bad.fgsong
    run check bad.fgsong; [ $status -eq 2 ] && grep -q "^bad.fgsong:2:1: the song has no master line" err.txt || fail "a bad source: $(cat err.txt)"
    run check warn.fgsong --blocks 0; [ $status -eq 2 ] || fail "--blocks 0 gave $status"
    ;;
  *)
    fail "no case $case_name"
    ;;
esac
exit 0
