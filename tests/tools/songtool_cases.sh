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
    for c in info dump compile render audition devices; do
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
    run devices oscillator; [ $status -eq 0 ] && grep -q '0 `sine`, 1 `triangle`, 2 `sawtooth`, 3 `pulse`' out.txt ||
      fail "devices oscillator names no waveforms"
    run devices filter; grep -q '`cutoff` .* Hz, kHz: 0 Hz .. 10.0 kHz' out.txt || fail "devices filter has no unit"
    run devices filtre; [ $status -eq 2 ] && grep -q "no DeviceType 'filtre'" err.txt || fail "devices filtre"
    # Every help fits in 100 columns: the list of commands and each listed command's own.
    run help
    commands=$(sed -n '/^Commands:/,/^$/s/^  \([a-z][a-z]*\) .*/\1/p' out.txt)
    [ "$(echo $commands | wc -w)" -ge 9 ] || fail "the list of commands: $(cat out.txt)"
    for c in "" $commands; do
      run help $c; [ $status -eq 0 ] || fail "help $c gave $status"
      wide=$(awk 'length > 100' out.txt)
      [ -z "$wide" ] || fail "help $c is wider than 100 columns: $wide"
    done
    # A mistake on the command line is one line on standard error, exit code 2.
    for bad in "info $odd $odd" "info $odd -o x" "dump" "dump $odd -o" "compile $tiny -o" \
        "check $odd --blocks" "check $odd --strict=yes" "devices 516 517" "audition $odd --notes C-4"; do
      run $bad
      [ $status -eq 2 ] && [ "$(wc -l <err.txt)" -eq 1 ] || fail "$bad gave $status: $(cat err.txt)"
    done
    ;;
  embed)
    # The header holds the SongImage's bytes: a C program that writes its array out writes what
    # compile writes.
    run compile "$tiny" -o tiny.fgimg; [ $status -eq 0 ] || fail "compile gave $status"
    run embed "$tiny" -o 2-songs.h; [ $status -eq 0 ] || fail "embed gave $status: $(cat err.txt)"
    printf '#include <stdio.h>\n#include "2-songs.h"\nint main(void) {\n  fwrite(_2_songs, 1, sizeof _2_songs, stdout);\n  return 0;\n}\n' >write.c
    ${CC:-cc} -std=c99 -Wall -Werror -o write write.c || fail "the header does not compile"
    ./write >written.fgimg && cmp -s written.fgimg tiny.fgimg || fail "the array is not the image"
    # A file name that would end the header's comment stays inside it.
    mkdir -p 'x*' && cp "$tiny" 'x*/ static int broken;.fgsong'
    run embed 'x*/ static int broken;.fgsong' -o comment.h
    printf '#include "comment.h"\nint main(void) { return sizeof comment == 588 ? 0 : 1; }\n' >comment.c
    ${CC:-cc} -std=c99 -Wall -Werror -Wno-unused-variable -o comment comment.c && ./comment ||
      fail "a name with */ breaks the header: $(head -1 comment.h)"
    run embed tiny.fgimg -o image.h --name song_bytes
    [ $status -eq 0 ] && grep -q "^static const unsigned char song_bytes\[588\] = {$" image.h ||
      fail "embed --name: $(head -3 image.h)"
    # Mistakes are one line and exit code 2, and leave the output as it was.
    head -c 100 tiny.fgimg >cut.fgimg
    for bad in "embed $tiny -o image.h --name 3x" "embed missing.fgsong -o image.h" \
        "embed cut.fgimg -o image.h" "embed $tiny"; do
      run $bad
      [ $status -eq 2 ] && [ "$(wc -l <err.txt)" -eq 1 ] || fail "$bad gave $status: $(cat err.txt)"
    done
    grep -q "song_bytes" image.h || fail "a failed embed changed the output"
    ;;
  info)
    run info "$odd"; [ $status -eq 0 ] || fail "info exit $status: $(cat err.txt)"
    for line in "bytes           171" "speed           6 Blocks per row" "rows per beat   4" \
        "channels        2" "order length    2: 1 0" "master channel  5 (not a channel" \
        "patterns        2" "phrases         2" "one pass        3 rows, 24 Blocks" \
        "lanes: 2 (ControllerIds 3, none)" "      1  514 envelope" "patch: version 3, 0 devices" \
        "tempo           735 BPM"; do
      grep -q -F "$line" out.txt || fail "info lacks '$line'"
    done
    # 367.5 BPM, which the tempo device reads as 367; a channel without lanes says so.
    run info "$tiny"; [ $status -eq 0 ] || fail "info of tiny exit $status: $(cat err.txt)"
    for line in "tempo           367.5 BPM (Patch.tempo 367)" "  no lanes"; do
      grep -q -F -x -- "$line" out.txt || fail "info of tiny lacks '$line'"
    done
    ! grep -q "lanes: 0" out.txt || fail "info still says lanes: 0"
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
    # Values in units by default, plain levels with --levels; both compile to the same bytes,
    # without a warning.
    song=$src/songdata/song.fgsong
    "$tool" compile "$song" -o song.fgimg 2>/dev/null || fail "compile the song"
    "$tool" dump song.fgimg >units.fgsong && "$tool" dump --levels song.fgimg >levels.fgsong ||
      fail "dump, dump --levels"
    grep -q "timeScale [0-9.]*m\{0,1\}s " units.fgsong || fail "the dump has no time in its unit"
    ! grep -q "dB " levels.fgsong || fail "dump --levels writes a unit"
    for form in units levels; do
      run compile $form.fgsong -o $form.fgimg; [ $status -eq 0 ] && cmp song.fgimg $form.fgimg ||
        fail "the dump in $form does not compile to the same bytes"
      ! grep -q "nearest levels" err.txt || fail "$form: $(cat err.txt)"
    done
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
    # Files larger than any song are refused before they are read: 64 MiB for an image, 200 MiB
    # for a source (sparse files, and the same through a pipe).
    truncate -s 65M big.fgimg && truncate -s 201M big.fgsong
    for c in info dump render; do
      run $c big.fgimg; [ $status -eq 2 ] && grep -q "^songtool: big.fgimg: larger than 64 MiB" err.txt || fail "$c of a 65 MiB image: $(cat err.txt)"
    done
    run compile big.fgsong -o big.out; [ $status -eq 2 ] && grep -q "larger than 200 MiB" err.txt || fail "compile of a 201 MiB source: $(cat err.txt)"
    head -c 70000000 /dev/zero | "$tool" info - >/dev/null 2>err.txt; [ $? -eq 2 ] && grep -q "^songtool: -: larger than 64 MiB" err.txt || fail "a 70 MB pipe: $(cat err.txt)"
    rm -f big.fgimg big.fgsong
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
    [ "$(wc -c <f32.wav)" -eq $((58 + 40 * 1200)) ] || fail "f32 size $(wc -c <f32.wav)"
    # Header fields: format tag 1 / 3 at offset 20, 44100 Hz at 24.
    [ "$(od -An -tu2 -j20 -N2 s16.wav | tr -d ' ')" = 1 ] || fail "s16 format tag"
    [ "$(od -An -tu2 -j20 -N2 f32.wav | tr -d ' ')" = 3 ] || fail "f32 format tag"
    [ "$(od -An -tu4 -j24 -N4 f32.wav | tr -d ' ')" = 44100 ] || fail "frame rate"
    run render tiny.fgimg --blocks 4; [ -f tiny.wav ] || fail "default output name"
    grep -q "^rendered 0:00.0 (order 0, row 0), 4 Blocks, 100%$" err.txt || fail "progress lines: $(cat err.txt)"
    # Values joined with '=', and after -- a FILE whose name starts with '-'.
    cp tiny.fgimg ./-tiny.fgimg
    run render --blocks=4 --threads=3 --format=s16 -o joined.wav -- -tiny.fgimg
    [ $status -eq 0 ] && cmp -s joined.wav tiny.wav || fail "--opt=value and --: $status $(cat err.txt)"
    # Options that exclude each other, an unknown one, a missing or bad value, a second FILE: one
    # line, exit code 2, nothing written.
    for bad in "--stems a --stems-pre-master b" "--stems a -o x.wav" "--stems-pre-master b -o x.wav" \
        "--to 1 --blocks 4" "--passes 2 --seconds 1" "--frobnicate" "--threads" "--threads=10" \
        "--stems=" "tiny.fgimg"; do
      run render tiny.fgimg $bad
      [ $status -eq 2 ] && [ "$(wc -l <err.txt)" -eq 1 ] && [ ! -e a ] && [ ! -e b ] && [ ! -e x.wav ] ||
        fail "render $bad gave $status: $(cat err.txt)"
    done
    # The output's name and --format say the same kind of file, or the render is refused.
    for pair in a.flac:s16 a.ogg:flac a.wav:ogg a.oga:f32; do
      out=${pair%:*} format=${pair#*:}
      run render tiny.fgimg --blocks 2 -o $out --format $format
      [ $status -eq 2 ] && [ "$(wc -l <err.txt)" -eq 1 ] && [ ! -e $out ] || fail "-o $out --format $format gave $status: $(cat err.txt)"
      grep -q "^songtool: -o $out names .*, but --format $format writes .*; give one of them$" err.txt || fail "-o $out --format $format: $(cat err.txt)"
    done
    run render tiny.fgimg --blocks 2 -o a.wav --format f32; [ $status -eq 0 ] || fail "-o a.wav --format f32: $(cat err.txt)"
    run render tiny.fgimg --stems a --stems-pre-master b
    grep -q "^songtool: --stems and --stems-pre-master exclude each other" err.txt || fail "the conflict: $(cat err.txt)"
    ;;
  workflow)
    # A source renders as its image does, and by default for one pass and its tail.
    "$tool" compile "$tiny" -o tiny.fgimg || fail "compile"
    run render tiny.fgimg -o image.wav --blocks 300; [ $status -eq 0 ] || fail "render image"
    run render "$tiny" -o source.wav --blocks 300; [ $status -eq 0 ] || fail "render source: $(cat err.txt)"
    cmp -s image.wav source.wav || fail "the source renders otherwise than its image"
    run render "$tiny" -o default.wav; [ $status -eq 0 ] || fail "default length: $(cat err.txt)"
    blocks=$(sed -n 's/^wrote default.wav: \([0-9]*\) Blocks.*/\1/p' err.txt)
    [ -n "$blocks" ] && [ "$blocks" -ge 156 ] && [ "$blocks" -le $((156 + 8820)) ] || fail "default length $blocks: $(cat err.txt)"
    [ "$(wc -c <default.wav)" -eq $((44 + blocks * 600)) ] || fail "default.wav size"
    # From order position 1 (Block 96: 8 rows of 12 Blocks) the render is the full one's tail.
    run render "$tiny" -o from.wav --from 1 --blocks 204; [ $status -eq 0 ] || fail "--from"
    cmp -s -i $((44 + 96 * 600)):44 image.wav from.wav || fail "--from 1 is not the tail of the full render"
    run render "$tiny" -o to.wav --from 0:2 --to 1; [ $status -eq 0 ] || fail "--to"
    [ "$(wc -c <to.wav)" -eq $((44 + (96 - 24) * 600)) ] || fail "--from 0:2 --to 1 size"
    # Unknown channels and positions: one line, exit 2, nothing written.
    for bad in "--solo drums" "--mute mix" "--from 9" "--from 1:1:1" "--from 1 --to 0:3"; do
      run render "$tiny" -o bad.wav $bad
      [ $status -eq 2 ] && [ "$(wc -l <err.txt)" -eq 1 ] && [ ! -e bad.wav ] || fail "render $bad gave $status: $(cat err.txt)"
    done
    # Stems: one per ordinary channel, named after it, and the mix; pre-master ones as floats.
    run render "$tiny" --stems stems --blocks 50; [ $status -eq 0 ] || fail "--stems: $(cat err.txt)"
    [ "$(ls stems | tr '\n' ' ')" = "hats.wav keys.wav mix.wav " ] || fail "stems: $(ls stems)"
    cmp -s -i 44 -n $((50 * 600)) stems/mix.wav image.wav || fail "the stems' mix is not the song"
    run render "$tiny" -o solo.wav --solo hats --blocks 50; cmp -s solo.wav stems/hats.wav || fail "a stem is not the song with its channel soloed"
    run render "$tiny" --stems-pre-master pre --blocks 50 --solo keys; [ $status -eq 0 ] || fail "--stems-pre-master"
    [ "$(ls pre | tr '\n' ' ')" = "keys.wav mix.wav " ] || fail "pre-master stems: $(ls pre)"
    [ "$(wc -c <pre/keys.wav)" -eq $((58 + 50 * 1200)) ] || fail "pre-master stems are floats"
    # FLAC holds the samples of the 16-bit WAV; sox reads the float WAV without a warning.
    run render "$tiny" -o song.flac --blocks 300; [ $status -eq 0 ] || fail "flac: $(cat err.txt)"
    sox song.flac -t raw flac.raw && tail -c +45 image.wav >wav.raw && cmp -s flac.raw wav.raw || fail "FLAC samples"
    run render "$tiny" -o float.wav --format f32 --blocks 30; [ $status -eq 0 ] || fail "f32"
    sox --i float.wav >/dev/null 2>sox.txt && [ ! -s sox.txt ] || fail "sox on the float WAV: $(cat sox.txt)"
    run render "$tiny" -o song.ogg --blocks 300; [ $status -eq 0 ] && [ "$(sox --i -t song.ogg)" = vorbis ] || fail "ogg"
    # A render longer than a WAV file holds is refused before it starts.
    printf 'speed 255\nrowsPerBeat 1\nmaster 0\norder %s\nchannel c\n  device out output\npattern 0 rows 255\n' "$(printf '0 %.0s' $(seq 99))" >long.fgsong
    run render long.fgsong --format f32 -o long.wav
    [ $status -eq 2 ] && grep -q "^songtool: the render may take 6446295 Blocks, more than a 32-bit float WAV file holds" err.txt && [ ! -e long.wav ] || fail "a render too long for WAV: $status $(cat err.txt)"
    # A 16-bit render that clamps says how much: a constant 2.0, 300 samples a Block.
    printf 'speed 1\nrowsPerBeat 1\nmaster 0\norder 0\nchannel c\n  device out output\n    inputs k k\n  device k constant\n    value 2.0\npattern 0 rows 1\n' >loud.fgsong
    run render loud.fgsong -o loud.wav --blocks 10; [ $status -eq 0 ] || fail "loud: $(cat err.txt)"
    grep -q "^loud.wav: warning: 3000 samples clamped to full scale in 16 bits; the float peak is +6.0 dBFS$" err.txt || fail "clamp warning: $(cat err.txt)"
    run render loud.fgsong -o loud32.wav --blocks 10 --format f32; ! grep -q clamped err.txt || fail "a float render warned"
    # Audition: the channel alone, for the length and the release.
    run audition "$tiny" --channel keys --notes C-4,E-4 --length 0.5 --release 0.25s -o aud.wav
    [ $status -eq 0 ] && [ "$(wc -c <aud.wav)" -eq $((44 + (147 + 74) * 600)) ] || fail "audition: $status $(cat err.txt)"
    for bad in "--channel mix --notes C-4" "--channel drums --notes C-4" "--channel keys --notes H-4" "--channel keys --notes C-4 --length 0"; do
      run audition "$tiny" $bad -o bad.wav
      [ $status -eq 2 ] && [ "$(wc -l <err.txt)" -eq 1 ] && [ ! -e bad.wav ] || fail "audition $bad gave $status: $(cat err.txt)"
    done
    ;;
  limits)
    # Two pads: 2 MiB tables and a build of tens of milliseconds each, estimated before loading.
    printf 'speed 1\nrowsPerBeat 1\nmaster 0\norder 0\nchannel c\n  device out output\n    inputs p p\n  device p pad\n  device q pad\npattern 0 rows 1\n' >pads.fgsong
    "$tool" compile pads.fgsong -o pads.fgimg || fail "compile"
    run info pads.fgimg; grep -q "^loading         about [0-9.]* MiB and [0-9.]* s (estimated)" out.txt || fail "info: $(cat out.txt)"
    run render pads.fgimg --max-memory 45M -o out.wav
    [ $status -eq 2 ] && [ "$(wc -l <err.txt)" -eq 1 ] || fail "over the memory limit gave $status: $(cat err.txt)"
    grep -q "^pads.fgimg: channel 0, device 2 (pad): loading needs about [0-9]* MiB, above the limit of 45 MiB (--max-memory)$" err.txt || fail "memory message: $(cat err.txt)"
    run render pads.fgimg --max-load-time 0.01 -o out.wav
    [ $status -eq 2 ] && grep -q "^pads.fgimg: channel 0, device 1 (pad): loading takes about .*, above the limit of 0.01 s (--max-load-time)$" err.txt || fail "time limit: $status $(cat err.txt)"
    [ ! -e out.wav ] && [ "$(ls | grep -c tmp)" -eq 0 ] || fail "a refused render left files: $(ls)"
    run render pads.fgimg --max-memory 64M --blocks 2 -o out.wav; [ $status -eq 0 ] || fail "within the limits: $(cat err.txt)"
    for bad in 12X -1 "" 1.5M; do
      run render pads.fgimg --max-memory "$bad"; [ $status -eq 2 ] || fail "--max-memory '$bad' gave $status"
    done
    for bad in x -1 1.2.3 .; do
      run render pads.fgimg --max-load-time "$bad"; [ $status -eq 2 ] || fail "--max-load-time '$bad' gave $status"
    done
    ;;
  engine_stop)
    # An arithmetic device with operation 3 (stored with '!' beyond its range) that the output
    # reaches, and one that a sampler records while the song loads.
    head='speed 1\nrowsPerBeat 1\nmaster 0\norder 0\nchannel c\n'
    printf "${head}"'  device out output\n    inputs a a\n  device a arithmetic\n    operation 3!\npattern 0 rows 1\n' >stop.fgsong
    printf "${head}"'  device out output\n    inputs s s\n  device s sampler\n    sampleLength 1\n    inputs a\n  device a arithmetic\n    operation 3!\npattern 0 rows 1\n' >load.fgsong
    for song in stop load; do
      "$tool" compile $song.fgsong -o $song.fgimg || fail "compile $song"
      run info $song.fgimg
      [ $status -eq 0 ] && [ "$(wc -l <err.txt)" -eq 1 ] || fail "info of $song gave $status: $(cat err.txt)"
      when=rendering
      [ $song = load ] && when=loading
      grep -q "^songtool: warning: $song.fgimg: channel 0, device [12] (arithmetic): operation 3 is not 0, 1 or 2; $when stops there (songwav and songplay exit with -20)$" err.txt || fail "info warning: $(cat err.txt)"
      # check words it as its other warnings: SOURCE:LINE for a source (the device's line).
      line=$(grep -n "^  device a arithmetic" $song.fgsong | cut -d: -f1)
      for file in "$song.fgsong:$line: warning: channel c, device a" "$song.fgimg: channel 0, device arithmetic[12]: warning"; do
        run check "${file%%[:]*}" --strict
        [ $status -eq 3 ] && grep -q "^$file: operation 3 is not 0, 1 or 2; $when stops there (songwav and songplay exit with -20)$" err.txt || fail "check of ${file%%[:]*} gave $status: $(cat err.txt)"
      done
      echo earlier >$song.wav
      run render $song.fgimg --blocks 100
      [ $status -eq 2 ] || fail "render of $song gave $status: $(cat err.txt)"
      [ "$(grep -vc '^rendered' err.txt)" -eq 1 ] || fail "render of $song printed: $(cat err.txt)"
      grep -q "^$song.fgimg: channel 0, device [12] (arithmetic): operation 3 is not 0, 1 or 2; the engine stops there (songwav and songplay exit with -20)$" err.txt || fail "render message: $(cat err.txt)"
      [ "$(cat $song.wav)" = earlier ] || fail "the earlier $song.wav changed"
      [ "$(ls | grep -c tmp)" -eq 0 ] || fail "a temporary file was left: $(ls)"
    done
    ;;
  unwritable)
    # The output is made before anything is rendered.
    "$tool" compile "$tiny" -o tiny.fgimg || fail "compile"
    for out in no/such/dir/out.wav /dev/null; do
      run render tiny.fgimg -o "$out"
      [ $status -eq 1 ] && [ "$(wc -l <err.txt)" -eq 1 ] && ! grep -q rendered err.txt || fail "render -o $out gave $status: $(cat err.txt)"
    done
    # Standard output that cannot take the text is reported.
    "$tool" info "$odd" >/dev/full 2>err.txt; status=$?
    [ $status -eq 1 ] && grep -q "^songtool: standard output: cannot write: No space left on device$" err.txt || fail "info >/dev/full gave $status: $(cat err.txt)"
    "$tool" --help >/dev/full 2>err.txt; [ $? -eq 1 ] && [ -s err.txt ] || fail "--help >/dev/full"
    ;;
  messages)
    # Control bytes and escape sequences from file names and file contents are shown escaped.
    esc=$(printf '\033')
    bad=$(printf 'x\033[2J\007.fgimg')
    run info "$bad"; [ $status -eq 2 ] || fail "a missing file gave $status"
    grep -q 'x\\x1b\[2J\\x07.fgimg' err.txt || fail "file name: $(cat -v err.txt)"
    printf 'speed 1\nrowsPerBeat 1\nmaster 0\nchannel c\n  device o osc\033]0;title\007\n' >esc.fgsong
    run compile esc.fgsong -o esc.fgimg; [ $status -eq 2 ] || fail "a bad source gave $status"
    grep -q '\\x1b\]0;title\\x07' err.txt || fail "source message: $(cat -v err.txt)"
    printf 'speed 1\nrowsPerBeat 1\nmaster 0\nchannel c\n  device o \302\233\3031m\n' >c1.fgsong
    run compile c1.fgsong -o c1.fgimg; grep -q '\\xc2\\x9b\\xc3' err.txt || fail "C1 and broken UTF-8: $(cat -v err.txt)"
    if grep -q "$esc" err.txt || grep -q "$(printf '\007')" err.txt; then fail "a raw control byte was printed"; fi
    # A newline in a file name is escaped too, so each message stays one line.
    printf 'speed 1\n' >"$(printf 'two\nlines.fgsong')"
    for c in info check render; do
      run $c "$(printf 'two\nlines.fgsong')"
      [ $status -eq 2 ] && grep -q '^two\\x0alines.fgsong:1:1: the song has no rowsPerBeat line$' err.txt || fail "$c: a newline in the name: $(cat err.txt)"
    done
    run info "$(printf 'no\nsuch.fgimg')"
    [ $status -eq 2 ] && [ "$(wc -l <err.txt)" -eq 1 ] && grep -q 'no\\x0asuch.fgimg' err.txt || fail "a missing file with a newline: $(cat err.txt)"
    ;;
  signals)
    # A render ended by a signal in the middle of its write leaves no temporary file, and the
    # earlier output stays. SIGINT and SIGQUIT are reset to their defaults for the background job
    # (a shell starts background jobs with them ignored, and an ignored signal stays ignored).
    "$tool" compile "$tiny" -o tiny.fgimg || fail "compile"
    for sig in TERM INT QUIT; do
      echo earlier >out.wav
      (ulimit -c 0; exec perl -e '$SIG{INT} = $SIG{QUIT} = "DEFAULT"; exec @ARGV' "$tool" render tiny.fgimg --blocks 3000000 -o out.wav 2>/dev/null) &
      pid=$!
      tries=0
      while [ -z "$(ls | grep 'out.wav.tmp-')" ] && [ $tries -lt 200 ]; do sleep 0.05; tries=$((tries + 1)); done
      [ -n "$(ls | grep 'out.wav.tmp-')" ] || fail "no temporary file appeared"
      sleep 0.2
      kill -$sig $pid
      wait $pid; status=$?
      [ $status -gt 128 ] || fail "SIG$sig: exit $status"
      [ "$(ls | grep -c tmp)" -eq 0 ] || fail "SIG$sig left: $(ls)"
      [ "$(cat out.wav)" = earlier ] || fail "SIG$sig: the earlier output changed"
    done
    # At the file size limit the write fails: exit 1, one line, nothing left behind.
    (ulimit -f 64; exec "$tool" render tiny.fgimg --blocks 1000 -o out.wav) >/dev/null 2>err.txt; status=$?
    [ $status -eq 1 ] && grep -q "^songtool: out.wav: cannot write: File too large$" err.txt || fail "ulimit -f gave $status: $(cat err.txt)"
    [ "$(ls | grep -c tmp)" -eq 0 ] && [ "$(cat out.wav)" = earlier ] || fail "ulimit -f left: $(ls)"
    ;;
  outputs)
    # What an output may replace, one case a row: name, command, what must hold afterwards.
    "$tool" compile "$tiny" -o tiny.fgimg || fail "compile"
    cp "$tiny" song.fgsong
    echo secret >outside.txt
    mkdir stems && ln -s ../outside.txt stems/hats.wav
    mkdir stems2 && cp "$tiny" stems2/keys.wav
    echo private >private.wav && chmod 600 private.wav
    echo linked >linked.wav && ln linked.wav other-name.wav
    while IFS='|' read -r name want cmd; do
      [ -n "$name" ] || continue
      eval "run $cmd"
      case $want in
        refused) [ $status -ne 0 ] && [ "$(wc -l <err.txt)" -eq 1 ] || fail "$name: exit $status: $(cat err.txt)" ;;
        ok) [ $status -eq 0 ] || fail "$name: exit $status: $(cat err.txt)" ;;
      esac
      cmp -s song.fgsong "$tiny" && [ "$(cat outside.txt)" = secret ] || fail "$name: an input or a file outside changed"
      [ "$(ls | grep -c tmp-)" -eq 0 ] || fail "$name: left $(ls | grep tmp-)"
    done <<'CASES'
render -o the input|refused|render song.fgsong -o song.fgsong --blocks 3
render -o the input by another path|refused|render song.fgsong -o ./stems/../song.fgsong --blocks 3
compile onto its source|refused|compile song.fgsong -o song.fgsong
dump onto its input|refused|dump song.fgsong -o song.fgsong
audition onto its input|refused|audition song.fgsong --channel keys --notes C-4 -o song.fgsong
a source saved under a stem's name|refused|render stems2/keys.wav --stems stems2 --blocks 3
a symbolic link where a stem goes|refused|render song.fgsong --stems stems --blocks 3
a replaced file keeps its mode|ok|render song.fgsong -o private.wav --blocks 3
a hard-linked target|ok|render song.fgsong -o linked.wav --blocks 3
CASES
    cmp -s stems2/keys.wav "$tiny" || fail "the source under a stem's name changed"
    [ -L stems/hats.wav ] && [ ! -e stems/mix.wav ] || fail "the stems beside the link were written: $(ls stems)"
    [ "$(stat -c %a private.wav)" = 600 ] || fail "the mode became $(stat -c %a private.wav)"
    [ "$(cat other-name.wav)" = linked ] || fail "the other hard link changed"
    # The refusals say what is wrong, in one line.
    run render song.fgsong --stems stems --blocks 3
    grep -q "^songtool: stems/hats.wav: a symbolic link stands where the file goes; it is neither followed nor replaced$" err.txt || fail "stem link: $(cat err.txt)"
    run compile song.fgsong -o ./song.fgsong
    grep -q "^songtool: ./song.fgsong is the input song.fgsong; writing it would destroy the song" err.txt || fail "same file: $(cat err.txt)"
    ln linked.wav third-name.wav
    run render song.fgsong -o linked.wav --blocks 3
    grep -q "^songtool: linked.wav: has 1 other hard link(s), which keep the old contents" err.txt || fail "hard link: $(cat err.txt)"
    # A link in a shared directory (sticky, world-writable) is followed only when the user or
    # the directory's owner owns it, as the kernel's protected_symlinks has it.
    mkdir shared && chmod 1777 shared && ln -s ../outside.txt shared/out.wav
    if [ "$(id -u)" -eq 0 ] && id nobody >/dev/null 2>&1; then
      chown -h nobody shared/out.wav
      run render song.fgsong -o shared/out.wav --blocks 3
      [ $status -eq 1 ] && [ "$(cat outside.txt)" = secret ] || fail "another user's link in /tmp was followed: $status"
      grep -q "^songtool: shared/out.wav: a symbolic link of another user in a shared directory" err.txt || fail "shared link: $(cat err.txt)"
      chown -h root shared/out.wav
    else
      echo "skipped another user's link in a shared directory: needs root to make it"
    fi
    run render song.fgsong -o shared/out.wav --blocks 3
    [ $status -eq 0 ] && [ -L shared/out.wav ] && [ "$(head -c 4 outside.txt)" = RIFF ] || fail "the user's own link: $status $(cat err.txt)"
    # WAV into a pipe is a stream (sizes 0xFFFFFFFF) that sox reads; the samples are the file's.
    run render song.fgsong -o file.wav --blocks 30
    "$tool" render song.fgsong -o - --blocks 30 2>err.txt | sox -t wav - -t raw piped.raw 2>/dev/null
    tail -c +45 file.wav | cmp -s - piped.raw || fail "the WAV through a pipe: $(cat err.txt)"
    "$tool" render song.fgsong -o - --blocks 30 2>/dev/null | od -An -tx4 -j4 -N4 | grep -q ffffffff || fail "the streamed RIFF size"
    "$tool" render song.fgsong -o - --blocks 30 >redirected.wav 2>/dev/null && cmp -s redirected.wav file.wav || fail "-o - into a file"
    # The encoders' failures are the file's own, with errno.
    for format in flac ogg; do
      "$tool" render song.fgsong -o - --format $format --blocks 300 >/dev/full 2>err.txt; status=$?
      [ $status -eq 1 ] && grep -q "^songtool: -: cannot write: No space left on device$" err.txt || fail "$format to /dev/full: $status $(cat err.txt)"
    done
    # A reader that goes away: one line where standard error is open, exit 1, nothing left.
    "$tool" render song.fgsong -o - 2>err.txt | head -c 100 >/dev/null
    [ "$(cat err.txt | grep -vc '^rendered')" -eq 1 ] && grep -q "Broken pipe" err.txt || fail "-o - to a closed pipe: $(cat err.txt)"
    ("$tool" render song.fgsong -o piped.wav 2>&1; echo $? >status.txt) | head -1 >/dev/null
    [ "$(cat status.txt)" -eq 1 ] && [ ! -e piped.wav ] && [ "$(ls | grep -c tmp-)" -eq 0 ] || fail "progress into a closed pipe: $(cat status.txt) $(ls)"
    # A temporary file left by a process that is gone (SIGKILL) is removed by the next run of
    # the same output, with a line; one of another host stays.
    echo stale >"song.wav.tmp-$(hostname)-999999-abcdef" && echo other >song.wav.tmp-elsewhere-999999-abcdef
    run render song.fgsong --blocks 3
    [ $status -eq 0 ] && grep -q "^songtool: song.wav: removed song.wav.tmp-.*-999999-abcdef, a temporary file left by process 999999, which is gone$" err.txt || fail "stale: $(cat err.txt)"
    [ "$(ls | grep tmp-)" = song.wav.tmp-elsewhere-999999-abcdef ] || fail "stale files: $(ls | grep tmp-)"
    ;;
  out_of_memory)
    # Memory that runs out while loading (an address space limit) gives one line and exit 2 at
    # any limit, never a crash. A sanitizer's runtime cannot start under such a limit.
    [ -n "${FG_SANITIZE:-}" ] && { echo "skipped under the sanitizer"; exit 0; }
    printf 'speed 1\nrowsPerBeat 1\nmaster 0\norder 0\nchannel c\n  device out output\n    inputs s s\n  device s sampler\n    sampleLength 1\n    inputs p\n  device p pad\n  device d1 delay\n  device d2 delay\n  device r reverb\n    roomSize 255\npattern 0 rows 1\n' >mem.fgsong
    "$tool" compile mem.fgsong -o mem.fgimg || fail "compile"
    loaded=0 refused=0
    # Every 2 MiB from 20 MiB: the failures fall on the different allocations of the load (the
    # pad's table builds on a helper thread, the sampler's pre-render reading it, the buffers).
    kb=18000
    while [ $kb -lt 140000 ]; do
      kb=$((kb + 2000))
      (ulimit -v $kb; exec "$tool" render mem.fgimg --blocks 2 -o mem.wav) >/dev/null 2>err.txt; status=$?
      case $status in
        0) loaded=$((loaded + 1)) ;;
        2) refused=$((refused + 1))
           [ "$(grep -vc '^rendered' err.txt)" -eq 1 ] || fail "$kb KiB: $(cat err.txt)"
           grep -q "not enough memory\|cannot start" err.txt || fail "$kb KiB: $(cat err.txt)" ;;
        127) ;;  # the dynamic loader itself did not fit
        *) fail "$kb KiB gave exit $status: $(cat err.txt)" ;;
      esac
    done
    [ $refused -gt 0 ] && [ $loaded -gt 0 ] || fail "$refused refused, $loaded loaded"
    [ "$(ls | grep -c tmp)" -eq 0 ] || fail "a temporary file was left: $(ls)"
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
    # A value between two levels is a warning with its line and column, for check and compile
    # alike; --strict counts it.
    sed 's/^    gain0 255$/    gain0 -40dB/' warn.fgsong >between.fgsong
    run check between.fgsong
    [ $status -eq 0 ] && grep -q "^between.fgsong:9:11: warning: gain0 -40dB: nearest levels 0 = -inf dB, 1 = -36.1 dB; it compiles to 1" err.txt ||
      fail "check of a value between levels: $(cat err.txt)"
    run check between.fgsong --strict; [ $status -eq 3 ] || fail "check --strict of a value between levels gave $status"
    run compile between.fgsong -o between.fgimg; [ $status -eq 0 ] && grep -q "^between.fgsong:9:11: warning: gain0 -40dB" err.txt ||
      fail "compile of a value between levels: $(cat err.txt)"
    run compile between.fgsong -o strict2.fgimg --strict; [ $status -eq 3 ] && [ ! -e strict2.fgimg ] ||
      fail "compile --strict of a value between levels"
    ;;
  loudness)
    # The last line of a render: peaks, integrated loudness and range, as ffmpeg's EBU R 128
    # meter measures the same floats (the first 30 s of the built-in song).
    run render "$src/songdata/song.fgsong" --seconds 30 --format f32 -o part.wav
    [ $status -eq 0 ] || fail "render gave $status: $(cat err.txt)"
    ours=$(tail -n 1 err.txt)
    echo "$ours" | grep -q "^part.wav: float peak [-+][0-9.]* dBFS, true peak [-+][0-9.]* dBTP, integrated [-+][0-9.]* LUFS, range [0-9.]* LU$" ||
      fail "the last line is not the loudness line: $ours"
    ffmpeg -nostats -hide_banner -loglevel info -i part.wav -filter_complex ebur128=peak=sample+true -f null - 2>ffmpeg.txt ||
      fail "ffmpeg: $(tail -n 3 ffmpeg.txt)"
    # ffmpeg's last summary: I:, LRA:, then the sample and the true Peak: lines, in that order.
    theirs=$(awk '$1 == "I:" { i = $2 } $1 == "LRA:" { l = $2 }
      $1 == "Peak:" { if (++n % 2) s = $2; else t = $2 } END { print i, l, s, t }' ffmpeg.txt)
    echo "$ours|$theirs" | awk -F'|' '
      function abs(x) { return x < 0 ? -x : x }
      {
        split($1, o, " "); split($2, t, " ")
        # Both print one decimal. The loudness and the sample peak agree to 0.1; the true peaks
        # oversample differently, and ffmpeg takes the loudness range from short-term values of
        # its own spacing, which puts its range up to a few tenths from libebur128 (0.2 here).
        if (abs(o[11] - t[1]) > 0.1001) { print "integrated " o[11] " against " t[1]; bad = 1 }
        if (abs(o[4] - t[3]) > 0.1001) { print "float peak " o[4] " against " t[3]; bad = 1 }
        if (abs(o[8] - t[4]) > 0.2001) { print "true peak " o[8] " against " t[4]; bad = 1 }
        if (abs(o[14] - t[2]) > 0.5001) { print "range " o[14] " against " t[2]; bad = 1 }
        exit bad
      }' >cmp.txt || fail "against ffmpeg: $(cat cmp.txt) ($ours | $theirs)"
    # check --render ends with the same line, on standard output.
    run check "$src/examples/kick.fgsong" --render --strict
    [ $status -eq 0 ] && [ ! -s err.txt ] && grep -q "render: float peak .* LU$" out.txt ||
      fail "check --render: $(cat out.txt err.txt)"
    ;;
  new)
    # The starter song: written once, never over anything, and every channel's patch sounds
    # once notes are written for it.
    run new s.fgsong; [ $status -eq 0 ] || fail "new gave $status: $(cat err.txt)"
    cp s.fgsong kept.fgsong
    run new s.fgsong
    [ $status -eq 2 ] && [ "$(wc -l <err.txt)" -eq 1 ] && grep -q "exists" err.txt || fail "new over a file"
    cmp -s s.fgsong kept.fgsong || fail "new changed an existing file"
    ln -s nowhere.fgsong dangling.fgsong
    run new dangling.fgsong; [ $status -eq 2 ] && [ ! -e nowhere.fgsong ] || fail "new through a link"
    run compile s.fgsong -o s.fgimg; [ $status -eq 0 ] || fail "the starter does not compile: $(cat err.txt)"
    for c in kick snare hats bass pad lead fx master; do
      grep -q "^channel $c\$" s.fgsong || fail "the starter has no channel $c"
    done
    cat >>s.fgsong <<'EOF2'
  channel kick
     0  G-1
  channel snare
     4  C-4 ...
  channel hats
     2  C-4 ...
  channel bass
     0  A-1
  channel pad
     0  A-3 C-4 E-4 G-4 | 01 80
  channel lead
     8  E-5
EOF2
    for c in kick snare hats bass pad lead fx; do
      run render s.fgsong --solo $c -o $c.wav; [ $status -eq 0 ] || fail "render --solo $c: $(cat err.txt)"
      peak=$(sed -n 's/.*float peak \(-*[0-9.]*\) dBFS.*/\1/p' out.txt err.txt | head -n 1)
      [ -n "$peak" ] && awk -v p="$peak" 'BEGIN { exit !(p > -30) }' || fail "channel $c is silent ($peak)"
    done
    ;;
  *)
    fail "no case $case_name"
    ;;
esac
exit 0
