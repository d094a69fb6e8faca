#!/bin/bash
# songtool play on SDL's disk driver, which writes every byte handed to the device to a file at
# the pace of real time; the capture is checked against songtool render of the same song:
#   play_cases.sh CASE SONGTOOL CHECK SOURCE_DIR WORK_DIR REFERENCE
set -u
case_name=$1
tool=$2
check=$3
src=$4
work=$5/$case_name
reference=$6
rm -rf "$work" && mkdir -p "$work" && cd "$work" || exit 1
song=$src/examples/docs-example.fgsong

player=
fail() {
  echo "FAIL: $*"
  for f in out.txt err.txt; do [ -s $f ] && sed "s/^/$f: /" $f; done
  [ -n "$player" ] && kill "$player" 2>/dev/null
  exit 1
}

# Plays with the disk driver into capture.raw; standard output in out.txt, error in err.txt.
play() {
  SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=capture.raw timeout 90 "$tool" play "$@" >out.txt 2>err.txt
  status=$?
}
render() { "$tool" render "$@" >/dev/null 2>render.txt || fail "render $*: $(cat render.txt)"; }
# The Block a plain line of the player names: block_of PATTERN
block_of() { grep -m1 "$1" out.txt | sed -n 's/.*(Block \([0-9]*\)).*/\1/p'; }
# Waits (at most 60 s) until the player's standard output has a line matching PATTERN.
wait_for() {
  for _ in $(seq 600); do grep -q "$1" out.txt && return 0; sleep 0.1; done
  fail "no line '$1' within 60 s"
}
# The player with keys from a FIFO kept open on descriptor 3: start_watch FILE OPTION...
start_watch() {
  mkfifo keys
  play "$@" --watch --keys <keys &
  player=$!
  exec 3>keys
}
# q, then the player's exit status in $status.
stop_watch() {
  printf q >&3
  exec 3>&-
  wait $player
  status=$?
  [ $status -eq 0 ] || fail "play exit $status"
}
# A copy of the song with every channel's volume changed, heard from the first Block on.
louder() { sed 's/^  volume \([0-9]*\)$/  volume 40/' "$1"; }

case $case_name in
  loop_solo)
    # From order 2 to the end of the pass, twice, only the bass: each time the render of it.
    grep -q "^channel bass" "$song" || fail "the example has no channel bass"
    play "$song" --from 2 --loop --passes 2 --solo bass
    [ $status -eq 0 ] || fail "play exit $status"
    [ ! -s err.txt ] || fail "play wrote on standard error"
    from=$(block_of "^playing")
    end=$(sed -n '1s/.* to Block \([0-9]*\), looping$/\1/p' out.txt)
    [ -n "$from" ] && [ -n "$end" ] || fail "no range in the first line"
    render "$song" --from 2 --solo bass -o range.wav
    frames=$(( (end - from) * 150 ))
    "$check" capture.raw range.wav@0+$frames range.wav@0+$frames || fail "the capture is not the render twice"
    ;;
  jump_mute)
    # The drums muted from the start, a jump one order position on, then q from the script.
    play "$song" --mute drums --keys < <(sleep 1.5; printf '\033[C'; sleep 1.5; printf q)
    [ $status -eq 0 ] || fail "play exit $status"
    to=$(sed -n 's/^jump to order \([0-9]*\) .*/\1/p' out.txt)
    [ -n "$to" ] || fail "no jump"
    render "$song" --mute drums -o start.wav
    render "$song" --mute drums --from "$to" -o jumped.wav
    "$check" capture.raw "~start.wav" "~jumped.wav" || fail "the capture is not the renders"
    ;;
  watch)
    # A bad edit keeps the old song; a good one is taken by the playing song where it is: the
    # stream is the old song up to the Block the player names, then the old history with the
    # new data, nothing skipped and nothing silent.
    cp "$song" song.fgsong
    start_watch song.fgsong
    sleep 1.5
    printf 'channel nonsense\n  frobnicate 1\n' >>song.fgsong
    wait_for "song.fgsong:[0-9]*:[0-9]*: "
    # The good edit replaces the file, as editors that write a copy and rename it do.
    louder "$song" >next.fgsong
    cmp -s "$song" next.fgsong && fail "the edit changed nothing"
    cp next.fgsong edited.fgsong
    mv next.fgsong song.fgsong
    wait_for "^reloaded"
    sleep 1
    stop_watch
    at=$(block_of "^reloaded song.fgsong: live from")
    [ -n "$at" ] || fail "no live reload"
    # Longer than what was played: the capture's length, silence and all.
    "$reference" "$song" edited.fgsong 0 "$at" $((at + $(stat -c %s capture.raw) / 600)) ref.wav ||
      fail "reference"
    "$check" capture.raw "~ref.wav" || fail "the capture is not the old song with the edit adopted at Block $at"
    ;;
  watch_refused)
    # Versions the player cannot take leave the old one playing, each said in one line: one with
    # a device that stops the engine, and a FIFO where the file was (it is never opened to wait).
    cp "$song" song.fgsong
    start_watch song.fgsong
    sleep 1.5
    # The bass's output fed by an arithmetic device with an operation it does not have.
    sed '/^channel bass$/,/^channel pad$/s/^    inputs drive drive$/    inputs stop stop\n  device stop arithmetic\n    operation 3!\n    inputs drive drive/' \
      "$song" >stop.fgsong
    cmp -s "$song" stop.fgsong && fail "the stopping edit changed nothing"
    mv stop.fgsong song.fgsong
    wait_for "the engine would stop there: the old version plays on"
    rm song.fgsong
    mkfifo song.fgsong
    wait_for "song.fgsong: not a regular file"
    sleep 0.5
    stop_watch
    [ ! -s err.txt ] || fail "play wrote on standard error"
    "$tool" render "$song" -o old.wav >/dev/null 2>render.txt || fail "render: $(cat render.txt)"
    "$check" capture.raw "~old.wav" || fail "the capture is not the old song"
    ;;
  watch_link)
    # A watched symbolic link: an edit of the file it leads to is seen, and so is the link
    # pointed at another file.
    mkdir songs
    cp "$song" songs/a.fgsong
    louder "$song" >songs/b.fgsong
    ln -s songs/a.fgsong song.fgsong
    start_watch song.fgsong
    sleep 1.5
    louder "$song" >songs/next.fgsong
    mv songs/next.fgsong songs/a.fgsong
    wait_for "^reloaded"
    ln -sfn songs/b.fgsong song.fgsong
    for _ in $(seq 600); do [ "$(grep -c '^reloaded' out.txt)" -ge 2 ] && break; sleep 0.1; done
    [ "$(grep -c '^reloaded' out.txt)" -ge 2 ] || fail "the new link was not seen"
    stop_watch
    ;;
  watch_built_in)
    # An edit at order 20 of the built-in song: heard 4 Blocks ahead of the device, the stream
    # the old song up to there and the adopted one after, no silence that the renders lack.
    song=$src/songdata/song.fgsong
    cp "$song" song.fgsong
    start_watch song.fgsong --from 20
    wait_for "^3:04"
    sleep 0.5
    louder "$song" >next.fgsong
    cp next.fgsong edited.fgsong
    mv next.fgsong song.fgsong
    wait_for "^reloaded"
    sleep 1
    stop_watch
    from=$(block_of "^playing")
    at=$(block_of "^reloaded song.fgsong: live from")
    [ -n "$from" ] && [ -n "$at" ] || fail "no start or no live reload"
    "$reference" "$song" edited.fgsong "$from" "$at" $((at + $(stat -c %s capture.raw) / 600)) \
      ref.wav || fail "reference"
    "$check" capture.raw "~ref.wav" || fail "the capture is not the old song with the edit adopted at Block $at"
    ;;
  no_device)
    # The help names every option and key.
    "$tool" help play >out.txt 2>err.txt || fail "help play"
    for word in --from --to --blocks --seconds --passes --loop --solo --mute --watch --keys \
        --verbose space left right down up shift+0 "+ then" tab " s " " u " " q" SDL_AUDIODRIVER; do
      grep -q -- "$word" out.txt || fail "help play does not mention '$word'"
    done
    SDL_AUDIODRIVER=none-such timeout 60 "$tool" play "$song" >out.txt 2>err.txt
    status=$?
    [ $status -eq 1 ] || fail "exit $status"
    [ ! -s out.txt ] || fail "standard output"
    [ "$(wc -l <err.txt)" -eq 1 ] || fail "not one line"
    grep -q "SDL_AUDIODRIVER" err.txt && grep -q "songtool render" err.txt || fail "no way out named"
    ;;
  engine_stop)
    # A device that stops the engine: one line naming it, exit 2, as render says it.
    printf 'speed 1\nrowsPerBeat 1\nmaster 0\norder 0\nchannel c\n  device out output\n    inputs a a\n  device a arithmetic\n    operation 3!\npattern 0 rows 1\n' >stop.fgsong
    play stop.fgsong
    [ $status -eq 2 ] || fail "exit $status"
    [ "$(wc -l <err.txt)" -eq 1 ] || fail "not one line"
    grep -q "^stop.fgsong: channel 0, device 1 (arithmetic): .*; the engine stops there" err.txt || fail "message"
    ;;
  audition)
    # Without -o the audition is played: the capture is what -o writes, then silence.
    SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=capture.raw timeout 60 "$tool" audition "$song" \
      --channel bass --notes C-2,G-2 --length 0.5s --release 0.3s >out.txt 2>err.txt
    status=$?
    [ $status -eq 0 ] || fail "audition exit $status"
    [ ! -s err.txt ] || fail "audition wrote on standard error"
    "$tool" audition "$song" --channel bass --notes C-2,G-2 --length 0.5s --release 0.3s \
      -o aud.wav >/dev/null 2>render.txt || fail "audition -o: $(cat render.txt)"
    "$check" capture.raw aud.wav || fail "the capture is not the written audition"
    SDL_AUDIODRIVER=none-such timeout 60 "$tool" audition "$song" --channel bass --notes C-2 \
      >out.txt 2>err.txt
    status=$?
    [ $status -eq 1 ] && [ "$(wc -l <err.txt)" -eq 1 ] && grep -q "SDL_AUDIODRIVER" err.txt ||
      fail "no device: exit $status"
    ;;
  background)
    timeout 60 python3 "$src/tests/player/play_background.py" "$tool" "$song" || fail "in the background"
    ;;
  drain)
    # The player waits for the device before it ends: what a PulseAudio null sink plays, as
    # parec records its monitor, ends as the render ends, to its last frame (SDL's disk driver
    # writes what it is handed at once, so it cannot show a device that still holds the end). A
    # private server of this test's own, where one can start. Only the end is compared: when a
    # stream joins, the server rewinds the sink to mix it in at once, and the monitor may hold
    # the first moment of the song twice or not at all.
    if ! command -v pulseaudio >/dev/null || ! command -v parec >/dev/null; then
      echo "skipped: no pulseaudio and parec (pulseaudio-utils)"; exit 77
    fi
    export XDG_RUNTIME_DIR=$PWD/run HOME=$PWD PULSE_SERVER=unix:$PWD/run/pulse/native
    mkdir -p run && chmod 700 run
    timeout 20 pulseaudio --daemonize=yes --exit-idle-time=-1 --disallow-exit -n \
      --load="module-null-sink sink_name=fgnull rate=44100 format=s16le channels=2" \
      --load="module-native-protocol-unix" --log-target=file:$PWD/pulse.log >/dev/null 2>&1
    tries=0
    until pactl info >/dev/null 2>&1 || [ $tries -ge 50 ]; do sleep 0.1; tries=$((tries + 1)); done
    if ! pactl info >/dev/null 2>&1; then
      echo "skipped: PulseAudio does not start here: $(tail -1 pulse.log 2>/dev/null)"; exit 77
    fi
    trap 'pactl exit >/dev/null 2>&1' EXIT
    render "$song" --blocks 400 -o range.wav
    for run in 1 2 3 4; do
      timeout 30 parec -d fgnull.monitor --format=s16le --rate=44100 --channels=2 \
        --latency-msec=20 >capture.raw &
      recorder=$!
      sleep 0.3
      SDL_AUDIODRIVER=pulseaudio timeout 90 "$tool" play "$song" --blocks 400 >out.txt 2>err.txt
      status=$?
      sleep 0.5
      kill $recorder; wait $recorder 2>/dev/null
      [ $status -eq 0 ] || fail "play exit $status"
      tail -c +45 range.wav >range.raw
      python3 - capture.raw range.raw <<'CHECK' || fail "run $run: the sink did not play the render to its end"
import sys
def sounding(path):
    data = open(path, "rb").read()
    end = len(data) - len(data) % 4
    while end >= 4 and data[end - 4:end] == bytes(4):
        end -= 4
    return data[:end]
capture, render = sounding(sys.argv[1]), sounding(sys.argv[2])
tail = min(len(render), 4 * 30000)  # the last 30000 frames (0.7 s)
if len(capture) < tail or capture[-tail:] != render[-tail:]:
    print("the last %d frames of the capture's sound are not the render's" % (tail // 4))
    sys.exit(1)
CHECK
    done
    ;;
  *)
    fail "no case $case_name"
    ;;
esac
echo "ok: $case_name"
