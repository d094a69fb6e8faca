#!/bin/bash
# songtool play on SDL's disk driver, which writes every byte handed to the device to a file at
# the pace of real time; the capture is checked against songtool render of the same song:
#   play_cases.sh CASE SONGTOOL CHECK SOURCE_DIR WORK_DIR
set -u
case_name=$1
tool=$2
check=$3
src=$4
work=$5/$case_name
rm -rf "$work" && mkdir -p "$work" && cd "$work" || exit 1
song=$src/examples/docs-example.fgsong

fail() { echo "FAIL: $*"; for f in out.txt err.txt; do [ -s $f ] && sed "s/^/$f: /" $f; done; exit 1; }

# Plays with the disk driver into capture.raw; standard output in out.txt, error in err.txt.
play() {
  SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=capture.raw timeout 90 "$tool" play "$@" >out.txt 2>err.txt
  status=$?
}
render() { "$tool" render "$@" >/dev/null 2>render.txt || fail "render $*: $(cat render.txt)"; }
# The Block a plain line of the player names: block_of PATTERN
block_of() { grep -m1 "$1" out.txt | sed -n 's/.*(Block \([0-9]*\)).*/\1/p'; }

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
    # A bad edit keeps the old song; a good one goes on at the position in the new version.
    cp "$song" song.fgsong
    mkfifo keys
    play song.fgsong --watch --keys <keys &
    player=$!
    exec 3>keys
    sleep 1.5
    printf 'channel nonsense\n  frobnicate 1\n' >>song.fgsong
    sleep 1
    grep -q "song.fgsong:[0-9]*:[0-9]*: " out.txt || { exec 3>&-; wait $player; fail "no error line"; }
    # The good edit replaces the file, as editors that write a copy and rename it do.
    sed 's/^  volume \([0-9]*\)$/  volume 40/' "$song" >next.fgsong
    cmp -s "$song" next.fgsong && fail "the edit changed nothing"
    cp next.fgsong edited.fgsong
    mv next.fgsong song.fgsong
    sleep 1.5
    printf q >&3
    exec 3>&-
    wait $player
    status=$?
    [ $status -eq 0 ] || fail "play exit $status"
    line=$(grep -m1 "^reloaded" out.txt) || fail "no reload"
    at=$(echo "$line" | sed -n 's/.* order \([0-9]*\) row \([0-9]*\) .*/\1:\2/p')
    render "$song" -o old.wav
    render edited.fgsong --from "$at" -o new.wav
    "$check" capture.raw "~old.wav" "~new.wav" || fail "the capture is not the old song, then the new from $at"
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
