#!/usr/bin/env python3
"""Measures a render of FernglowDrift the way its mix is judged, and prints the figures.

    scripts/measure-mix.py [FernglowDrift.wav] [--no-sections] [--song SONG.fgsong SONGTOOL]

Uses ffmpeg (EBU R128 loudness and true peak) and sox (octave band-passes); the rest is the
Python standard library. What it prints:

  loudness       integrated loudness, loudness range (10th and 95th percentile of the short-term
                 loudness), true peak, the largest sample and the samples at the clamp (+-32767)
  octave bands   the power of the mid signal (L + R) / 2 in the octaves 31.5 Hz .. 16 kHz (band
                 edges at the centre / sqrt 2 and x sqrt 2), in dB relative to its total power
  correlation    of left and right above 1 kHz in 0.4 s windows (windows quieter than -60 dBFS
                 are left out): median and quartiles
  sections       the song's sections at their row-exact times: integrated loudness, largest
                 momentary and short-term loudness; then the figures the mix is held to (the
                 drop against the build, the silent bar before the drop)
  with --song    stems of the song source, rendered with SONGTOOL (every other channel's volume
                 at 0): the snare against the rest of the mix in the first 30 ms of its hits in
                 main A, its spectrum and its fall; how long the sidechain holds the bass down

Times come from the song's clock: a row is 50 Blocks of 150 frames (7500 frames, 0.17 s), and
row 700 lasts 5 Blocks, so every row from 701 on starts 6750 frames earlier.
"""

import array
import math
import os
import re
import statistics
import subprocess
import sys
import tempfile
import wave
from concurrent.futures import ThreadPoolExecutor

RATE = 44100
ROW_FRAMES = 7500
SHORT_ROW = 700  # lasts 5 Blocks instead of 50

# OrderList of the song: (pattern, rows).
ORDER = [(0, 64), (1, 64), (2, 64), (3, 32), (4, 32), (5, 64), (6, 64), (5, 64), (7, 64),
         (8, 64), (9, 64), (10, 32), (11, 32), (12, 64), (13, 64), (12, 64), (14, 64),
         (15, 64), (16, 32), (17, 32), (16, 32), (18, 32), (19, 108)]

OCTAVES = [31.5, 63, 125, 250, 500, 1000, 2000, 4000, 8000, 16000]

# Without dither (sox dithers when it writes 16 bits after a filter, with new random numbers on
# every run) and in one thread, so that the figures are the same every time.
SOX = ["sox", "--no-dither", "--single-threaded"]


def row_time(row):
    """Start of an absolute row, in seconds."""
    frames = row * ROW_FRAMES
    if row > SHORT_ROW:
        frames -= 45 * 150
    return frames / RATE


def order_starts():
    starts, r = [], 0
    for pattern, rows in ORDER:
        starts.append((pattern, r, rows))
        r += rows
    return starts


def mmss(t):
    return f"{int(t // 60)}:{t % 60:04.1f}"


def run(cmd):
    return subprocess.run(cmd, check=True, capture_output=True, text=True)


def ebur128(path, start=None, end=None, frames=False):
    """Runs ffmpeg's ebur128 filter; returns the summary and, with frames, the (t, M, S) list."""
    chain = "ebur128=peak=true" + (":framelog=verbose" if frames else "")
    if start is not None:
        chain = f"atrim=start_sample={round(start * RATE)}:end_sample={round(end * RATE)}," \
            f"asetpts=PTS-STARTPTS,{chain}"
    cmd = ["ffmpeg", "-v", "verbose" if frames else "info", "-nostats", "-hide_banner", "-i", path,
           "-filter_complex", chain, "-f", "null", "-"]
    err = run(cmd).stderr
    summary = err[err.rfind("Summary:"):]

    def num(label):
        m = re.search(label + r":\s+(-?[0-9.]+|-inf)", summary)
        return float(m.group(1)) if m else float("nan")

    res = {"I": num("I"), "LRA": num("LRA"), "LRA low": num("LRA low"),
           "LRA high": num("LRA high"), "TP": num("Peak")}
    if frames:
        res["frames"] = [(float(t), float(m), float(s)) for t, m, s in re.findall(
            r"t:\s*([0-9.]+)\s+TARGET:\S+\s+LUFS\s+M:\s*(-?[0-9.]+|-inf)\s+S:\s*(-?[0-9.]+|-inf)",
            err)]
    return res


def gated(momentary):
    """Integrated loudness of the 400 ms blocks whose momentary loudness is given (the absolute
    gate at -70 LUFS and the relative one 10 LU under the mean of the blocks above it)."""
    power = [10 ** ((m + 0.691) / 10) for m in momentary if m > -70]
    if not power:
        return float("-inf")
    gate = 10 * math.log10(sum(power) / len(power)) - 10
    kept = [p for p in power if -0.691 + 10 * math.log10(p) > gate - 0.691]
    return -0.691 + 10 * math.log10(sum(kept) / len(kept))


def read_pcm(path):
    with wave.open(path, "rb") as w:
        assert w.getnchannels() == 2 and w.getsampwidth() == 2, "expects 16-bit stereo"
        data = array.array("h", w.readframes(w.getnframes()))
    if sys.byteorder != "little":
        data.byteswap()
    return data


def band_rms_db(path, effect):
    """RMS level in dB of the mid signal after a sox effect chain."""
    out = run(SOX + [path, "-n", "remix", "1v0.5,2v0.5"] + effect + ["stats"]).stderr
    m = re.search(r"RMS lev dB\s+(-?[0-9.]+|-inf)", out)
    return float(m.group(1)) if m else float("-inf")


def octave_bands(path):
    effects = [[]]
    for fc in OCTAVES:
        lo, hi = fc / math.sqrt(2), fc * math.sqrt(2)
        # Transition bands of a quarter of the lower edge: steep enough that the 31.5 Hz octave
        # does not pick up the much louder 63 Hz one.
        band = f"{lo:.1f}" if hi >= RATE / 2 else f"{lo:.1f}-{hi:.1f}"
        effects.append(["sinc", "-t", f"{lo / 4:.1f}", band])
    with ThreadPoolExecutor(max_workers=6) as pool:
        levels = list(pool.map(lambda e: band_rms_db(path, e), effects))
    total = levels[0]
    return total, [(fc, lv - total) for fc, lv in zip(OCTAVES, levels[1:])]


def correlation_above_1k(path):
    with tempfile.NamedTemporaryFile(suffix=".raw") as raw:
        run(SOX + [path, "-t", "raw", "-e", "signed", "-b", "16", "-L", raw.name, "sinc", "1000"])
        data = array.array("h", open(raw.name, "rb").read())
    if sys.byteorder != "little":
        data.byteswap()
    left, right = data[0::2], data[1::2]
    n = int(0.4 * RATE)
    quiet = (32767 * 10 ** (-60 / 20)) ** 2
    values = []
    for i in range(0, len(left) - n + 1, n):
        l, r = left[i:i + n], right[i:i + n]
        ll = sum(x * x for x in l)
        rr = sum(x * x for x in r)
        if ll / n < quiet or rr / n < quiet:
            continue
        lr = sum(map(lambda a, b: a * b, l, r))
        values.append(lr / math.sqrt(ll * rr))
    return values


def stem_source(source, keep, drop_key=False):
    """The song source with the volume of every channel but the master and those in keep at 0;
    with drop_key the kick's duck key goes to an unused bus."""
    out, channel = [], None
    for line in source.split("\n"):
        m = re.match(r"^channel (\S+)", line)
        if m:
            channel = m.group(1)
        elif re.match(r"^\S", line):
            channel = None
        if channel and channel != "master" and channel not in keep and \
                re.match(r"^  volume \d+", line):
            line = "  volume 0"
        if drop_key and channel == "drums" and line.startswith("    sendBus0 0"):
            line = "    sendBus0 5"
        out.append(line)
    return "\n".join(out)


def render_stem(source, songtool, keep, workdir, name, blocks, fmt="s16", drop_key=False):
    src = os.path.join(workdir, name + ".fgsong")
    image = os.path.join(workdir, name + ".fgimg")
    wav = os.path.join(workdir, name + ".wav")
    with open(src, "w") as f:
        f.write(stem_source(source, keep, drop_key))
    run([songtool, "compile", src, "-o", image])
    run([songtool, "render", image, "-o", wav, "--blocks", str(blocks), "--format", fmt])
    return wav


def mid_samples(wav, effect=(), fmt=("signed", "16", "h"), trim=()):
    raw = run_bytes(SOX + [wav, "-t", "raw", "-e", fmt[0], "-b", fmt[1], "-L", "-", "remix",
                     "1v0.5,2v0.5"] + list(effect) + list(trim))
    data = array.array(fmt[2], raw)
    if sys.byteorder != "little":
        data.byteswap()
    return data


def run_bytes(cmd):
    return subprocess.run(cmd, check=True, capture_output=True).stdout


def energy(data, starts, length):
    return sum(sum(x * x for x in data[t:t + length]) for t in starts)


def db(x):
    return 10 * math.log10(x + 1e-12)


def stem_figures(song, songtool):
    with open(song) as f:
        source = f.read()
    # Main A (order position 5 starts at row 256): the snare on rows 2, 6, 10, ...; on rows 2,
    # 10, 18, ... the kick two rows before has died away, so the snare is heard alone.
    blocks = int(row_time(256 + 64) * RATE / 150) + 10
    hits = [round(row_time(256 + 2 + 4 * k) * RATE) for k in range(16)]
    alone = [round(row_time(256 + 2 + 8 * k) * RATE) for k in range(8)]
    with tempfile.TemporaryDirectory() as work:
        snare = render_stem(source, songtool, {"drums"}, work, "drums", blocks)
        rest = render_stem(source, songtool, {c for c in re.findall(r"^channel (\S+)", source,
                                                                    re.M) if c != "drums"},
                           work, "rest", blocks)
        print("snare (the drums stem) against the rest of the mix, first 30 ms of its hits in "
              "main A:")
        for name, effect in (("all", []), ("1-6 kHz", ["sinc", "1000-6000"])):
            d = db(energy(mid_samples(snare, effect), hits, 1323)) - \
                db(energy(mid_samples(rest, effect), hits, 1323))
            print(f"  {name:>9}  {d:+.1f} dB")
        total = db(energy(mid_samples(snare), alone, 6615))
        print("snare spectrum (first 150 ms, relative to its total power):")
        for name, effect in (("180-220 Hz", ["sinc", "-t", "20", "180-220"]),
                             ("1-3 kHz", ["sinc", "1000-3000"]), ("2-4 kHz", ["sinc", "2000-4000"]),
                             ("above 8 kHz", ["sinc", "8000"])):
            level = db(energy(mid_samples(snare, effect), alone, 6615)) - total
            print(f"  {name:>11}  {level:+.1f} dB")
        above = mid_samples(snare, ["sinc", "500"])
        w = 220  # 5 ms
        levels = [db(energy(above, [alone[0] + i * w], w)) for i in range(60)]
        peak = max(levels)
        print("snare fall above 500 Hz, dB under its peak every 25 ms (down to -120): " +
              " ".join(f"{max(levels[i] - peak, -120):.0f}" for i in range(0, 60, 5)))

        ducked = render_stem(source, songtool, {"bass"}, work, "ducked", blocks, "f32")
        free = render_stem(source, songtool, {"bass"}, work, "free", blocks, "f32", drop_key=True)
        trim = ["trim", f"{row_time(256):.6f}", f"={row_time(320):.6f}"]
        a = mid_samples(ducked, fmt=("float", "32", "f"), trim=trim)
        b = mid_samples(free, fmt=("float", "32", "f"), trim=trim)
        n = 441  # 10 ms
        depth = []
        for i in range(0, min(len(a), len(b)) - n, n):
            fa, fb = energy(a, [i], n), energy(b, [i], n)
            if fb > n * 1e-8:
                depth.append(db(fb) - db(fa))
        over3 = 100 * sum(d > 3 for d in depth) / len(depth)
        over6 = 100 * sum(d > 6 for d in depth) / len(depth)
        print(f"duck (bass stem against the same without the key, 10 ms windows, main A): "
              f"more than 3 dB down {over3:.0f} % of the time, more than 6 dB {over6:.0f} %, "
              f"deepest {max(depth):.1f} dB")


def main(argv):
    song = None
    if "--song" in argv:
        k = argv.index("--song")
        song = argv[k + 1:k + 3]
        argv = argv[:k] + argv[k + 3:]
    args = [a for a in argv if not a.startswith("--")]
    path = args[0] if args else "FernglowDrift.wav"
    sections = "--no-sections" not in argv

    pcm = read_pcm(path)
    largest = max(max(pcm), -min(pcm))
    clamped = pcm.count(32767) + pcm.count(-32767) + pcm.count(-32768)
    whole = ebur128(path)
    print(f"file                      {path} ({len(pcm) // 2 / RATE:.2f} s)")
    print(f"integrated loudness       {whole['I']:.1f} LUFS")
    print(f"loudness range            {whole['LRA']:.1f} LU "
          f"({whole['LRA low']:.1f} .. {whole['LRA high']:.1f} LUFS)")
    print(f"true peak                 {whole['TP']:.1f} dBTP")
    print(f"largest sample            {largest} "
          f"({20 * math.log10(max(largest, 1) / 32768):.2f} dBFS)")
    print(f"clamped samples           {clamped}")

    total, bands = octave_bands(path)
    print(f"octave bands of the mid signal, relative to its total power ({total:.1f} dBFS):")
    for fc, rel in bands:
        name = f"{fc:g} Hz" if fc < 1000 else f"{fc / 1000:g} kHz"
        print(f"  {name:>9}  {rel:6.1f} dB")
    rel = dict(bands)
    print(f"16 kHz octave under the 8 kHz octave   {rel[8000] - rel[16000]:.1f} dB")

    corr = correlation_above_1k(path)
    if corr:
        q = statistics.quantiles(corr, n=4)
        print(f"correlation above 1 kHz   median {q[1]:.2f} (quartiles {q[0]:.2f} .. {q[2]:.2f}, "
              f"{len(corr)} windows of 0.4 s)")

    if not sections:
        if song:
            stem_figures(*song)
        return
    print("sections (integrated, largest momentary and short-term loudness, LUFS):")
    frames = ebur128(path, frames=True)["frames"]
    starts = order_starts()
    for k, (pattern, row, rows) in enumerate(starts):
        t0, t1 = row_time(row), row_time(row + rows)
        if t0 >= len(pcm) // 2 / RATE:
            break
        inside = [f for f in frames if t0 + 0.4 <= f[0] <= t1 + 0.05]
        mmax = max((f[1] for f in inside), default=float("-inf"))
        smax = max((f[2] for f in inside if f[0] >= t0 + 3), default=float("-inf"))
        print(f"  {mmss(t0):>6} pattern {pattern:2}  I {gated(m for _, m, _ in inside):6.1f}  "
              f"M max {mmax:6.1f}  S max {smax:6.1f}")

    # The drop (pattern 12, order position 13) against the build (patterns 10 and 11 up to the
    # silent bar, rows 640..695), and the silent bar itself (rows 696..703).
    build = ebur128(path, row_time(640), row_time(696))
    drop = ebur128(path, row_time(704), row_time(768))
    bar = ebur128(path, row_time(696), row_time(704), frames=True)
    bar_m = max((m for t, m, s in bar["frames"] if t >= 0.4), default=float("-inf"))
    print(f"build {mmss(row_time(640))}-{mmss(row_time(696))}     {build['I']:.1f} LUFS")
    print(f"drop  {mmss(row_time(704))}-{mmss(row_time(768))}     {drop['I']:.1f} LUFS, "
          f"{drop['I'] - build['I']:+.1f} LU over the build")
    print(f"silent bar {mmss(row_time(696))}-{mmss(row_time(704))}  largest momentary "
          f"{bar_m:.1f} LUFS")
    if song:
        stem_figures(*song)


if __name__ == "__main__":
    main(sys.argv[1:])
