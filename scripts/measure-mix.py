#!/usr/bin/env python3
"""Measures a render of FernglowDrift the way its mix is judged, and prints the figures.

    scripts/measure-mix.py [FernglowDrift.wav] [--no-sections] [--song SONG.fgsong SONGTOOL]

Each figure the mix is held to is printed with its target and "ok" or "MISS".

Uses libebur128 through ctypes (EBU R 128 loudness and true peak: the meter of songtool's
loudness line), sox (octave band-passes) and ffmpeg (a 32-bit integer copy of a float stem that
sox would clip); the rest is the Python standard library. What it prints:

  loudness       integrated loudness, loudness range (10th and 95th percentile of the short-term
                 loudness), true peak, the largest sample and the samples at the clamp (+-32767)
  octave bands   the power of the mid signal (L + R) / 2 in the octaves 31.5 Hz .. 16 kHz (band
                 edges at the centre / sqrt 2 and x sqrt 2), in dB relative to its total power
  correlation    of left and right above 1 kHz in 0.4 s windows (windows quieter than -60 dBFS
                 are left out): median and quartiles
  sections       the song's sections at their row-exact times: integrated loudness, largest
                 momentary and short-term loudness; then the figures the mix is held to (the
                 drop against the build, the silent bar before the drop)
  with --song    figures from renders of the song source with SONGTOOL:
                 - the master input (the channel sum the MasterChannel receives, rendered as
                   float through a master that passes it on): its largest sample and the
                   share of samples over full scale in every section;
                 - the channels' stems before the master (--stems-pre-master): the bass's
                   energy below 35 Hz and in 100-400 Hz against its total, its 31.5 Hz octave
                   against its 63 Hz octave in every section; the drums' hits in main A (the
                   spread of the kicks' and the snares' peak levels); the hats against the
                   drums in the main sections; the fx returns against the sum of the other
                   channels in the drop;
                 - stems with every other channel's volume at 0: the snare against the rest
                   of the mix in the first 30 ms of its hits in main A, its spectrum and its
                   fall; how long the sidechain holds the bass down
  the end        how much digital silence closes the file

Times come from the song's clock: a row is 50 Blocks of 150 frames (7500 frames, 0.17 s), and
row 700 lasts 5 Blocks, so every row from 701 on starts 6750 frames earlier.
"""

import array
import ctypes
import ctypes.util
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


# libebur128 (the EBU R 128 meter songtool's loudness line uses), through ctypes.
EBUR128_MODE_S = (1 << 1) | (1 << 0)
EBUR128_MODE_I = (1 << 2) | (1 << 0)
EBUR128_MODE_TRUE_PEAK = (1 << 5) | (1 << 4) | (1 << 0)


def libebur128():
    name = ctypes.util.find_library("ebur128") or "libebur128.so.1"
    lib = ctypes.CDLL(name)
    lib.ebur128_init.restype = ctypes.c_void_p
    lib.ebur128_init.argtypes = [ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
    lib.ebur128_destroy.argtypes = [ctypes.POINTER(ctypes.c_void_p)]
    for f in ("ebur128_add_frames_short", "ebur128_add_frames_float"):
        getattr(lib, f).argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_size_t]
    for f in ("ebur128_loudness_global", "ebur128_loudness_momentary",
              "ebur128_loudness_shortterm"):
        getattr(lib, f).argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_double)]
    lib.ebur128_true_peak.argtypes = [ctypes.c_void_p, ctypes.c_uint,
                                      ctypes.POINTER(ctypes.c_double)]
    return lib


EBUR128 = libebur128()
# Files read for the meter, by path: the figures of one file are taken over several windows.
SAMPLES = {}


def meter_samples(path):
    """The interleaved stereo samples of a 16-bit PCM or 32-bit float WAV, as they are stored
    (16-bit ones go to the meter as shorts, which it scales by 1/32768)."""
    if path not in SAMPLES:
        with open(path, "rb") as f:
            data = f.read()
        pos, fmt, bits, channels = 12, None, None, None
        while pos + 8 <= len(data):
            tag, size = data[pos:pos + 4], int.from_bytes(data[pos + 4:pos + 8], "little")
            body = data[pos + 8:pos + 8 + size]
            if tag == b"fmt ":
                fmt = int.from_bytes(body[0:2], "little")
                channels = int.from_bytes(body[2:4], "little")
                bits = int.from_bytes(body[14:16], "little")
                if fmt == 0xFFFE:  # extensible: the sub-format's first two bytes
                    fmt = int.from_bytes(body[24:26], "little")
            elif tag == b"data":
                assert channels == 2, "expects stereo"
                if fmt == 3 and bits == 32:
                    samples = array.array("f", body)
                elif fmt == 1 and bits == 16:
                    samples = array.array("h", body)
                else:
                    raise SystemExit(f"{path}: neither 16-bit PCM nor 32-bit float")
                if sys.byteorder != "little":
                    samples.byteswap()
                SAMPLES[path] = samples
                break
            pos += 8 + size + (size & 1)
        else:
            raise SystemExit(f"{path}: no data chunk")
    return SAMPLES[path]


def lra_bounds(short_term):
    """The 10th and 95th percentile of the short-term loudness, gated at -70 LUFS and 20 LU
    under the power mean of what passes that, as the loudness range takes them."""
    power = [10 ** (s / 10) for s in short_term if s > -70]
    if not power:
        return float("nan"), float("nan")
    gate = 10 * math.log10(sum(power) / len(power)) - 20
    kept = sorted(s for s in short_term if s > -70 and s >= gate)
    return (kept[round((len(kept) - 1) * 0.10)], kept[round((len(kept) - 1) * 0.95)])


def ebur128(path, start=None, end=None, frames=False):
    """Measures a file (or the window start..end of it, in seconds) with libebur128: the
    integrated loudness, the loudness range with its bounds and the true peak; with frames also
    the (t, M, S) list, the momentary and short-term loudness every 100 ms (t the window's
    end)."""
    samples = meter_samples(path)
    total = len(samples) // 2
    first, last = (0, total) if start is None else (round(start * RATE), round(end * RATE))
    first, last = max(0, min(first, total)), max(0, min(last, total))
    mode = EBUR128_MODE_I | EBUR128_MODE_S | EBUR128_MODE_TRUE_PEAK
    state = ctypes.c_void_p(EBUR128.ebur128_init(2, RATE, mode))
    if not state:
        raise SystemExit("libebur128: out of memory")
    add = EBUR128.ebur128_add_frames_float if samples.typecode == "f" else \
        EBUR128.ebur128_add_frames_short
    base, width = samples.buffer_info()[0], samples.itemsize * 2
    step = RATE // 10
    value = ctypes.c_double()
    log, short_term = [], []
    try:
        for pos in range(first, last, step):
            n = min(step, last - pos)
            if add(state, base + pos * width, n) != 0:
                raise SystemExit("libebur128: could not add frames")
            if n < step:
                break
            EBUR128.ebur128_loudness_shortterm(state, ctypes.byref(value))
            s = value.value
            if pos + n - first >= 3 * RATE:
                short_term.append(s)
            if frames:
                EBUR128.ebur128_loudness_momentary(state, ctypes.byref(value))
                log.append(((pos + n - first) / RATE, value.value, s))

        def figure(fn):
            return value.value if fn(state, ctypes.byref(value)) == 0 else float("nan")

        # The loudness range from the short-term loudness every 100 ms, not the meter's own
        # ebur128_loudness_range: that one takes a short-term value once a second, which reads
        # this song's range 0.2 LU lower than the figures the mix was set by.
        res = {"I": figure(EBUR128.ebur128_loudness_global)}
        peak = 0.0
        for channel in (0, 1):
            if EBUR128.ebur128_true_peak(state, channel, ctypes.byref(value)) == 0:
                peak = max(peak, value.value)
        res["TP"] = 20 * math.log10(peak) if peak > 0 else float("-inf")
        res["LRA low"], res["LRA high"] = lra_bounds(short_term)
        res["LRA"] = res["LRA high"] - res["LRA low"]
    finally:
        EBUR128.ebur128_destroy(ctypes.byref(state))
    if frames:
        res["frames"] = log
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


# Blocks songwav renders (its file is what the figures are about).
SONGWAV_BLOCKS = 59976

# Windows of the figures, as absolute rows (see ORDER).
MAIN = (256, 512)  # main: order positions 5..8
MAIN_A = (256, 320)
BREAK_A = (512, 576)
# Pattern 4 before the first drop; its last bar is the drop's gap and is left out.
BUILD_1 = (224, 248)
# The second drop (pattern 12 at order position 13) and the four bars before the silent bar.
DROP = (704, 768)
BUILD_2 = (664, 696)


def check(ok):
    return "ok" if ok else "MISS"


def window(rows):
    return row_time(rows[0]), row_time(rows[1])


def read_wav(path):
    """Reads a 16-bit PCM or a 32-bit float WAV into interleaved floats (full scale 1.0)."""
    samples = meter_samples(path)
    if samples.typecode == "h":
        samples = array.array("f", (x / 32767 for x in samples))
    return samples


def to_s32(path, out, gain_db):
    """A 32-bit integer copy of a float WAV, turned down by gain_db so that nothing clips (sox
    reads floats beyond full scale clipped)."""
    run(["ffmpeg", "-v", "error", "-y", "-i", path, "-af", f"volume={gain_db}dB", "-c:a",
         "pcm_s32le", out])
    return out


def segment_rms_db(path, rows, effect=()):
    """RMS level in dB of the mid signal of a file in a window of rows, after a sox effect."""
    t0, t1 = window(rows)
    out = run(SOX + [path, "-n", "trim", f"{t0:.6f}", f"={t1:.6f}", "remix", "1v0.5,2v0.5"] +
              list(effect) + ["stats"]).stderr
    m = re.search(r"RMS lev dB\s+(-?[0-9.]+|-inf)", out)
    return float(m.group(1)) if m else float("-inf")


def octave_effect(fc):
    lo, hi = fc / math.sqrt(2), fc * math.sqrt(2)
    return ["sinc", "-t", f"{lo / 4:.1f}", f"{lo:.1f}-{hi:.1f}"]


def trailing_silence(pcm):
    """Seconds of digital silence (zero samples on both sides) at the end."""
    n = len(pcm)
    k = n
    while k > 0 and pcm[k - 1] == 0:
        k -= 1
    return (n - k) // 2 / RATE


def master_source(source):
    """The song source with a MasterChannel that passes the channel sum on unchanged, so that a
    float render of it is the master's input. Its lanes stay: the patterns write into them."""
    out, skip = [], False
    for line in source.split("\n"):
        if re.match(r"^channel master\b", line):
            skip = True
            out += ["channel master", "  noteColumns 1", "  lanes 0 none", "  volume 255",
                    "  device out output", "    inputs inl inr", "  device inl busInput",
                    "    bus 8", "  device inr busInput", "    bus 9"]
            continue
        if skip and re.match(r"^\S", line) and not line.startswith("#"):
            skip = False
        if not skip:
            out.append(line)
    return "\n".join(out)


def song_sections():
    for k, (pattern, row, rows) in enumerate(order_starts()):
        if row_time(row) * RATE / 150 >= SONGWAV_BLOCKS:
            break
        yield k, pattern, (row, row + rows)


def drum_hits(source, pattern, column):
    """Rows of pattern's drums channel whose note cell in column holds a note."""
    rows, inside, channel = [], False, None
    for line in source.split("\n"):
        m = re.match(r"^pattern (\d+)", line)
        if m:
            inside = int(m.group(1)) == pattern
            channel = None
            continue
        if re.match(r"^\S", line):
            inside = False
        if not inside:
            continue
        m = re.match(r"^\s+channel (\S+)", line)
        if m:
            channel = m.group(1)
            continue
        if channel != "drums":
            continue
        cells = line.split("#")[0].split("|")[0].split()
        if len(cells) > column + 1 and re.match(r"^[A-Ga-g][-#b][0-9]$", cells[column + 1]):
            rows.append(int(cells[0]))
    return rows


def hit_peaks_db(samples, starts, length):
    peaks = []
    for t in starts:
        seg = samples[2 * t:2 * (t + length)]
        peaks.append(20 * math.log10(max(max(seg), -min(seg)) + 1e-12))
    return peaks


def spread(values):
    q = statistics.quantiles(values, n=10, method="inclusive")
    return q[-1] - q[0]


def master_input_figures(source, songtool, work):
    src = os.path.join(work, "master-input.fgsong")
    with open(src, "w") as f:
        f.write(master_source(source))
    wav = os.path.join(work, "master-input.wav")
    run([songtool, "render", src, "-o", wav, "--blocks", str(SONGWAV_BLOCKS), "--format", "f32"])
    others = os.path.join(work, "without-fx.wav")
    run([songtool, "render", src, "-o", others, "--blocks", str(SONGWAV_BLOCKS), "--format",
         "f32", "--mute", "fx"])
    x = read_wav(wav)
    largest = max(max(x), -min(x))
    print(f"master input: largest sample {20 * math.log10(largest):+.1f} dBFS; samples over "
          "full scale (target under 1 % in every section):")
    worst = 0.0
    for k, pattern, rows in song_sections():
        a, b = (round(t * RATE) * 2 for t in window(rows))
        seg = x[a:b]
        over = 100 * sum(1 for v in seg if v > 1.0 or v < -1.0) / max(len(seg), 1)
        peak = max(max(seg), -min(seg), 1e-12)
        worst = max(worst, over)
        print(f"  {mmss(row_time(rows[0])):>6} pattern {pattern:2}  {over:5.2f} %  "
              f"peak {20 * math.log10(peak):+5.1f} dBFS")
    print(f"master input over full scale, worst section   {worst:.2f} %   {check(worst < 1)}")
    return others


def pre_master_figures(source, songtool, work, others):
    stems = os.path.join(work, "pre")
    run([songtool, "render", os.path.join(work, "master-input.fgsong"), "--blocks",
         str(SONGWAV_BLOCKS), "--stems-pre-master", stems])
    bass = to_s32(os.path.join(stems, "bass.wav"), os.path.join(work, "bass32.wav"), -12)
    whole = (0, 1200)
    with ThreadPoolExecutor(max_workers=6) as pool:
        total, low, mids = pool.map(lambda e: segment_rms_db(bass, whole, e), [
            [], ["sinc", "-t", "8", "-35"], ["sinc", "-t", "25", "100-400"]])
    print(f"bass stem: below 35 Hz {low - total:+.1f} dB of its total (target -12 or less)   "
          f"{check(low - total <= -12)}")
    print(f"bass stem: 100-400 Hz  {mids - total:+.1f} dB of its total (target -10 or more)   "
          f"{check(mids - total >= -10)}")
    sections = [(k, p, r) for k, p, r in song_sections()]
    with ThreadPoolExecutor(max_workers=6) as pool:
        levels = list(pool.map(lambda s: (segment_rms_db(bass, s[2]),
                                          segment_rms_db(bass, s[2], octave_effect(31.5)),
                                          segment_rms_db(bass, s[2], octave_effect(63))),
                               sections))
    print("bass stem: 31.5 Hz octave under the 63 Hz octave, in the sections where it plays "
          "(target 6 dB or more):")
    least = float("inf")
    for (k, pattern, rows), (level, o31, o63) in zip(sections, levels):
        if level < total - 30:
            continue
        least = min(least, o63 - o31)
        print(f"  {mmss(row_time(rows[0])):>6} pattern {pattern:2}  {o63 - o31:5.1f} dB")
    print(f"bass stem: 31.5 Hz under 63 Hz, least   {least:.1f} dB   {check(least >= 6)}")

    # Kick and snare hits in main A: the peak in the first 40 ms of each, the kick below 200 Hz
    # and the snare above 1 kHz so that neither picks up the other's tail.
    drums32 = to_s32(os.path.join(stems, "drums.wav"), os.path.join(work, "drums32.wav"), -12)
    first = MAIN_A[0]
    for name, column, effect in (("kick", 0, ["sinc", "-t", "50", "-200"]),
                                 ("snare", 1, ["sinc", "1000"])):
        rows = drum_hits(source, 5, column)
        starts = [round(row_time(first + r) * RATE) for r in rows]
        data = run_bytes(SOX + [drums32, "-t", "raw", "-e", "float", "-b", "32", "-L", "-"] +
                         effect)
        samples = array.array("f", data)
        if sys.byteorder != "little":
            samples.byteswap()
        peaks = hit_peaks_db(samples, starts, int(0.04 * RATE))
        d = spread(peaks)
        print(f"{name} hits in main A: {len(peaks)}, peak spread (90th - 10th percentile) "
              f"{d:.1f} dB (target 1-2)   {check(1 <= d <= 2)}")

    def loud(path, rows):
        t0, t1 = window(rows)
        return ebur128(path, t0, t1)["I"]

    hats, drums = loud(os.path.join(stems, "hats.wav"), MAIN), \
        loud(os.path.join(stems, "drums.wav"), MAIN)
    print(f"hats under the drums (stems, main)   {drums - hats:.1f} LU (target 8-9)   "
          f"{check(8 <= drums - hats <= 9)}")
    fx, rest = loud(os.path.join(stems, "fx.wav"), DROP), loud(others, DROP)
    print(f"fx returns under the other channels (stems, the drop)   {rest - fx:.1f} LU "
          f"(target 10 or more)   {check(rest - fx >= 10)}")


def render_figures(path):
    """The figures of the render's own sections."""
    def loud(rows):
        t0, t1 = window(rows)
        return ebur128(path, t0, t1)["I"]

    main, brk = loud(MAIN), loud(BREAK_A)
    print(f"break a {mmss(row_time(BREAK_A[0]))}-{mmss(row_time(BREAK_A[1]))} under main "
          f"{mmss(row_time(MAIN[0]))}-{mmss(row_time(MAIN[1]))}   {main - brk:.1f} LU "
          f"(target 4-6)   {check(4 <= main - brk <= 6)}")
    for name, drop, build in (("main A", MAIN_A, BUILD_1), ("the drop", DROP, BUILD_2)):
        d, b = loud(drop), loud(build)
        print(f"{name} {mmss(row_time(drop[0]))}-{mmss(row_time(drop[1]))} over "
              f"{mmss(row_time(build[0]))}-{mmss(row_time(build[1]))}   {d - b:+.1f} LU "
              f"(target 3 or more)   {check(d - b >= 3)}")
    o_drop = segment_rms_db(path, DROP, octave_effect(63))
    o_build = segment_rms_db(path, BUILD_2, octave_effect(63))
    print(f"the drop's 63 Hz octave over the build's   {o_drop - o_build:+.1f} dB "
          f"(target 3 or more)   {check(o_drop - o_build >= 3)}")


def song_figures(song, songtool):
    with open(song) as f:
        source = f.read()
    with tempfile.TemporaryDirectory() as work:
        others = master_input_figures(source, songtool, work)
        pre_master_figures(source, songtool, work, others)
    stem_figures(song, songtool)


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
    print(f"integrated loudness       {whole['I']:.1f} LUFS (target -9.5 +- 1)   "
          f"{check(abs(whole['I'] + 9.5) <= 1)}")
    print(f"loudness range            {whole['LRA']:.1f} LU "
          f"({whole['LRA low']:.1f} .. {whole['LRA high']:.1f} LUFS)")
    print(f"true peak                 {whole['TP']:.1f} dBTP (target -1.0 or less)   "
          f"{check(whole['TP'] <= -1.0)}")
    print(f"largest sample            {largest} "
          f"({20 * math.log10(max(largest, 1) / 32768):.2f} dBFS)")
    print(f"clamped samples           {clamped}   {check(clamped == 0)}")
    silence = trailing_silence(pcm)
    print(f"digital silence at the end   {silence:.2f} s (target 1 s or less)   "
          f"{check(silence <= 1)}")

    total, bands = octave_bands(path)
    print(f"octave bands of the mid signal, relative to its total power ({total:.1f} dBFS):")
    for fc, rel in bands:
        name = f"{fc:g} Hz" if fc < 1000 else f"{fc / 1000:g} kHz"
        print(f"  {name:>9}  {rel:6.1f} dB")
    rel = dict(bands)
    air = rel[8000] - rel[16000]
    print(f"16 kHz octave under the 8 kHz octave   {air:.1f} dB (target 5-8)   "
          f"{check(5 <= air <= 8)}")

    corr = correlation_above_1k(path)
    if corr:
        q = statistics.quantiles(corr, n=4)
        print(f"correlation above 1 kHz   median {q[1]:.2f} (quartiles {q[0]:.2f} .. {q[2]:.2f}, "
              f"{len(corr)} windows of 0.4 s; target 0.6-0.8)   {check(0.6 <= q[1] <= 0.8)}")

    if not sections:
        if song:
            song_figures(*song)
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

    # The silent bar before the drop (rows 696..703).
    bar = ebur128(path, row_time(696), row_time(704), frames=True)
    bar_m = max((m for t, m, s in bar["frames"] if t >= 0.4), default=float("-inf"))
    print(f"silent bar {mmss(row_time(696))}-{mmss(row_time(704))}  largest momentary "
          f"{bar_m:.1f} LUFS")
    render_figures(path)
    if song:
        song_figures(*song)

if __name__ == "__main__":
    main(sys.argv[1:])
