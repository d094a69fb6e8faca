/* The C API from C: renders, seeks, mutes and snapshots against what songtool (the C++ facade)
 * renders of the same songs, bit for bit; every failure's code; the caller's floating-point
 * environment after each call; two songs at once.
 *
 *   c_api_test DIR
 * DIR holds (c_api_cases.sh makes them): tiny.fgimg and tiny.fgsong, full.wav (800 Blocks),
 * mute1.wav (the same with channel 1 muted), from.wav (100 Blocks from order position 1, row
 * 2), all 32-bit float, good.fgsong and bad.fgsong (a song whose channel 1 reaches an
 * arithmetic device with operation 2, and 3, at Block 40), load.fgsong (a sampler that records
 * such a device) and odd.fgimg. */

#include <fenv.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "fernglow.h"

static int failures = 0;
static const char* dir = ".";

#define CHECK(cond)                                                      \
  do {                                                                   \
    if (!(cond)) {                                                       \
      fprintf(stderr, "%s:%d: failed: %s\n", __FILE__, __LINE__, #cond); \
      ++failures;                                                        \
    }                                                                    \
  } while (0)

#define CHECK_CODE(call, code)                                                                 \
  do {                                                                                         \
    int got_ = (call);                                                                         \
    if (got_ != (code)) {                                                                      \
      fprintf(stderr, "%s:%d: %s gave %d (%s: %s), not %d\n", __FILE__, __LINE__, #call, got_, \
              fernglow_error_text(got_), fernglow_last_error(), (code));                       \
      ++failures;                                                                              \
    }                                                                                          \
  } while (0)

typedef struct {
  unsigned char* bytes;
  size_t size;
} Bytes;

static Bytes readFile(const char* name) {
  char path[1024];
  snprintf(path, sizeof path, "%s/%s", dir, name);
  Bytes b = {NULL, 0};
  FILE* f = fopen(path, "rb");
  if (!f) {
    fprintf(stderr, "cannot read %s\n", path);
    exit(2);
  }
  fseek(f, 0, SEEK_END);
  b.size = (size_t)ftell(f);
  fseek(f, 0, SEEK_SET);
  b.bytes = malloc(b.size + 1);
  if (!b.bytes || fread(b.bytes, 1, b.size, f) != b.size) exit(2);
  b.bytes[b.size] = 0;
  fclose(f);
  return b;
}

/* The samples of a float WAV file: the data chunk's floats. */
typedef struct {
  float* samples;
  size_t frames;
} Audio;

static Audio readWav(const char* name) {
  Bytes b = readFile(name);
  Audio a = {NULL, 0};
  size_t at = 12;
  while (at + 8 <= b.size) {
    unsigned size = b.bytes[at + 4] | b.bytes[at + 5] << 8 | b.bytes[at + 6] << 16 |
                    (unsigned)b.bytes[at + 7] << 24;
    if (memcmp(b.bytes + at, "data", 4) == 0) {
      a.frames = size / 8;
      a.samples = malloc(size);
      memcpy(a.samples, b.bytes + at + 8, size);
      break;
    }
    at += 8 + size + (size & 1);
  }
  free(b.bytes);
  if (!a.samples) exit(2);
  return a;
}

/* The same bits: memcmp, so -0 is not +0. */
static int same(const float* a, const float* b, size_t frames) {
  return memcmp(a, b, frames * 2 * sizeof(float)) == 0;
}

/* Every call leaves the rounding mode and the exception flags as they were: the test runs with
 * an odd mode and clear flags, and looks after each call. */
static void checkEnvironment(const char* after) {
  if (fegetround() != FE_UPWARD || fetestexcept(FE_ALL_EXCEPT) != 0) {
    fprintf(stderr, "the floating-point environment changed after %s\n", after);
    ++failures;
    fesetround(FE_UPWARD);
    feclearexcept(FE_ALL_EXCEPT);
  }
}

static fernglow_song* openImage(Bytes image, int threads, int keep) {
  fernglow_options o;
  fernglow_default_options(&o);
  o.worker_threads = threads;
  o.keep_seek_snapshots = keep;
  fernglow_song* song = NULL;
  CHECK_CODE(fernglow_open(image.bytes, image.size, &o, &song), FERNGLOW_OK);
  checkEnvironment("fernglow_open");
  if (!song) exit(1);
  return song;
}

/* Renders `frames` frames in uneven pieces, as an audio callback would ask for them. */
static void renderPieces(fernglow_song* song, float* out, size_t frames) {
  static const size_t pieces[] = {1, 149, 150, 7, 301, 512, 64};
  size_t done = 0;
  for (int i = 0; done < frames; ++i) {
    size_t n = pieces[i % 7];
    if (n > frames - done) n = frames - done;
    CHECK_CODE(fernglow_render_f32(song, out + 2 * done, n), FERNGLOW_OK);
    done += n;
  }
  checkEnvironment("fernglow_render_f32");
}

static void testRenders(Bytes image, Audio full) {
  float* out = malloc(full.frames * 2 * sizeof(float));
  const int threads[] = {0, 2};
  for (int t = 0; t < 2; ++t) {
    fernglow_song* song = openImage(image, threads[t], 0);
    renderPieces(song, out, full.frames);
    CHECK(same(out, full.samples, full.frames));
    fernglow_position p;
    CHECK_CODE(fernglow_get_position(song, &p), FERNGLOW_OK);
    CHECK(p.frame == full.frames && p.block == full.frames / 150);
    fernglow_close(song);
  }

  /* Whole Blocks, and 16-bit samples as the programs make them. */
  fernglow_song* song = openImage(image, 0, 0);
  CHECK_CODE(fernglow_render_blocks_f32(song, out, 3), FERNGLOW_OK);
  CHECK(same(out, full.samples, 450));
  int16_t pcm[2 * 300];
  CHECK_CODE(fernglow_render_s16(song, pcm, 300), FERNGLOW_OK);
  checkEnvironment("fernglow_render_s16");
  int pcmSame = 1;
  for (int i = 0; i < 600; ++i) {
    fesetround(FE_TONEAREST);
    double v = full.samples[900 + i] * 32767.0;
    v = v > 32767.0 ? 32767.0 : v < -32767.0 ? -32767.0 : v;
    long expected = lrint(v);
    fesetround(FE_UPWARD);
    if (pcm[i] != expected) pcmSame = 0;
  }
  feclearexcept(FE_ALL_EXCEPT);
  CHECK(pcmSame);
  fernglow_close(song);

  /* Two songs at once in one process, rendered in turns, render as they do alone. */
  fernglow_song* a = openImage(image, 0, 0);
  fernglow_song* b = openImage(image, 1, 0);
  float* other = malloc(full.frames * 2 * sizeof(float));
  for (size_t at = 0; at < full.frames; at += 1000) {
    size_t n = full.frames - at < 1000 ? full.frames - at : 1000;
    CHECK_CODE(fernglow_render_f32(a, out + 2 * at, n), FERNGLOW_OK);
    CHECK_CODE(fernglow_render_f32(b, other + 2 * at, n), FERNGLOW_OK);
  }
  CHECK(same(out, full.samples, full.frames));
  CHECK(same(other, full.samples, full.frames));
  fernglow_close(a);
  fernglow_close(b);
  free(other);
  free(out);
}

static void testSeeks(Bytes image, Audio full, Audio from) {
  float out[2 * 2000];
  for (int keep = 0; keep < 2; ++keep) {
    fernglow_song* song = openImage(image, 0, keep);
    /* Forward, backward, within a Block and to its first frame; each then renders on as the
     * whole song does. */
    const uint64_t targets[] = {70001, 1234, 1234, 150 * 300, 99999, 0, 150 * 300 + 149};
    for (int i = 0; i < 7; ++i) {
      CHECK_CODE(fernglow_seek_frame(song, targets[i]), FERNGLOW_OK);
      checkEnvironment("fernglow_seek_frame");
      CHECK_CODE(fernglow_render_f32(song, out, 2000), FERNGLOW_OK);
      CHECK(same(out, full.samples + 2 * targets[i], 2000));
    }
    CHECK_CODE(fernglow_seek_block(song, 500), FERNGLOW_OK);
    CHECK_CODE(fernglow_render_f32(song, out, 150), FERNGLOW_OK);
    CHECK(same(out, full.samples + 2 * 500 * 150, 150));
    CHECK_CODE(fernglow_seek_seconds(song, 1.0), FERNGLOW_OK);
    CHECK_CODE(fernglow_render_f32(song, out, 100), FERNGLOW_OK);
    CHECK(same(out, full.samples + 2 * 44100, 100));
    CHECK_CODE(fernglow_seek_order(song, 1, 2), FERNGLOW_OK);
    fernglow_position p;
    CHECK_CODE(fernglow_get_position(song, &p), FERNGLOW_OK);
    CHECK(p.order == 1 && p.row == 2 && p.tick == 0 && p.pass == 0);
    CHECK_CODE(fernglow_render_f32(song, out, from.frames < 2000 ? from.frames : 2000),
               FERNGLOW_OK);
    CHECK(same(out, from.samples, from.frames < 2000 ? from.frames : 2000));
    CHECK_CODE(fernglow_seek_order(song, 9, 0), FERNGLOW_ERROR_ARGUMENT);
    CHECK_CODE(fernglow_seek_seconds(song, -1.0), FERNGLOW_ERROR_ARGUMENT);
    fernglow_close(song);
  }
}

static void testMutes(Bytes image, Audio full, Audio muted) {
  float* out = malloc(muted.frames * 2 * sizeof(float));
  fernglow_song* song = openImage(image, 0, 0);
  CHECK_CODE(fernglow_set_mute(song, 1, 1), FERNGLOW_OK);
  renderPieces(song, out, muted.frames);
  CHECK(same(out, muted.samples, muted.frames));
  /* A seek after the mute renders as a render from the start with it. */
  CHECK_CODE(fernglow_seek_frame(song, 3000), FERNGLOW_OK);
  CHECK_CODE(fernglow_render_f32(song, out, 1000), FERNGLOW_OK);
  CHECK(same(out, muted.samples + 2 * 3000, 1000));
  /* Soloing channel 0 leaves channel 1 out as the mute does; ending the solo brings back the
   * mute; lifting that too brings the whole song back. */
  CHECK_CODE(fernglow_set_mute(song, 1, 0), FERNGLOW_OK);
  CHECK_CODE(fernglow_set_solo(song, 0, 1), FERNGLOW_OK);
  CHECK_CODE(fernglow_seek_frame(song, 0), FERNGLOW_OK);
  CHECK_CODE(fernglow_render_f32(song, out, 5000), FERNGLOW_OK);
  CHECK(same(out, muted.samples, 5000));
  CHECK_CODE(fernglow_set_solo(song, 0, 0), FERNGLOW_OK);
  CHECK_CODE(fernglow_seek_frame(song, 0), FERNGLOW_OK);
  CHECK_CODE(fernglow_render_f32(song, out, 5000), FERNGLOW_OK);
  CHECK(same(out, full.samples, 5000));
  /* The MasterChannel (2) and channels the song lacks are refused. */
  CHECK_CODE(fernglow_set_mute(song, 2, 1), FERNGLOW_ERROR_ARGUMENT);
  CHECK_CODE(fernglow_set_solo(song, 3, 1), FERNGLOW_ERROR_ARGUMENT);
  CHECK_CODE(fernglow_set_mute(song, -1, 1), FERNGLOW_ERROR_ARGUMENT);
  fernglow_close(song);
  free(out);
}

static void testSnapshots(Bytes image, Audio full) {
  float a[2 * 3000], b[2 * 3000];
  fernglow_song* song = openImage(image, 0, 0);
  CHECK_CODE(fernglow_render_f32(song, a, 1001), FERNGLOW_OK);
  fernglow_snapshot* snapshot = NULL;
  CHECK_CODE(fernglow_take_snapshot(song, &snapshot), FERNGLOW_OK);
  CHECK(fernglow_snapshot_frame(snapshot) == 1001);
  CHECK_CODE(fernglow_render_f32(song, a, 3000), FERNGLOW_OK);
  CHECK_CODE(fernglow_restore_snapshot(song, snapshot), FERNGLOW_OK);
  checkEnvironment("fernglow_restore_snapshot");
  CHECK_CODE(fernglow_render_f32(song, b, 3000), FERNGLOW_OK);
  CHECK(same(a, b, 3000));
  CHECK(same(a, full.samples + 2 * 1001, 3000));

  /* Into another song opened from the same bytes, with workers. */
  fernglow_song* other = openImage(image, 2, 0);
  CHECK_CODE(fernglow_restore_snapshot(other, snapshot), FERNGLOW_OK);
  fernglow_position p;
  CHECK_CODE(fernglow_get_position(other, &p), FERNGLOW_OK);
  CHECK(p.frame == 1001);
  CHECK_CODE(fernglow_render_f32(other, b, 3000), FERNGLOW_OK);
  CHECK(same(a, b, 3000));
  fernglow_close(other);

  /* Not into another song. */
  Bytes source = readFile("good.fgsong");
  fernglow_song* good = NULL;
  CHECK_CODE(fernglow_open_source((const char*)source.bytes, source.size, NULL, &good),
             FERNGLOW_OK);
  CHECK_CODE(fernglow_restore_snapshot(good, snapshot), FERNGLOW_ERROR_SNAPSHOT);
  fernglow_close(good);
  free(source.bytes);
  fernglow_free_snapshot(snapshot);
  fernglow_close(song);
}

static void testInfo(Bytes image) {
  fernglow_song* song = openImage(image, 0, 0);
  fernglow_info info;
  CHECK_CODE(fernglow_get_info(song, &info), FERNGLOW_OK);
  CHECK(info.channels == 3 && info.master_channel == 2 && info.orders == 4);
  CHECK(info.speed == 12 && info.rows_per_beat == 4);
  CHECK(info.pass_blocks > 0 && info.pass_frames == info.pass_blocks * 150);
  CHECK(strcmp(fernglow_channel_name(song, 0), "0") == 0);
  CHECK(fernglow_channel_name(song, 3) == NULL);
  fernglow_close(song);

  Bytes source = readFile("tiny.fgsong");
  CHECK_CODE(fernglow_open_source((const char*)source.bytes, source.size, NULL, &song),
             FERNGLOW_OK);
  checkEnvironment("fernglow_open_source");
  CHECK(strcmp(fernglow_channel_name(song, 0), "keys") == 0);
  CHECK(strcmp(fernglow_channel_name(song, 2), "mix") == 0);
  fernglow_close(song);
  free(source.bytes);
}

static void testFailures(Bytes image) {
  fernglow_song* song = (fernglow_song*)&song;
  /* A truncated image, at every kind of place: nothing, the header, the middle, the last byte. */
  const size_t lengths[] = {0, 1, 4, image.size / 2, image.size - 1};
  for (int i = 0; i < 5; ++i) {
    CHECK_CODE(fernglow_open(image.bytes, lengths[i], NULL, &song), FERNGLOW_ERROR_MALFORMED);
    CHECK(song == NULL);
    CHECK(fernglow_last_error()[0] != 0);
    checkEnvironment("a failed fernglow_open");
  }
  /* A patch record of another version. */
  Bytes odd = readFile("odd.fgimg");
  CHECK_CODE(fernglow_open(odd.bytes, odd.size, NULL, &song), FERNGLOW_OK);
  fernglow_close(song);
  CHECK(odd.bytes[15] == 2);
  odd.bytes[15] = 3;
  CHECK_CODE(fernglow_open(odd.bytes, odd.size, NULL, &song), FERNGLOW_ERROR_VERSION);
  free(odd.bytes);
  /* A source error names its line. */
  const char* broken =
      "speed 12\nrowsPerBeat 4\nmaster m\norder 0\nchannel m\n  devic out\n"
      "pattern 0 rows 1\n";
  CHECK_CODE(fernglow_open_source(broken, strlen(broken), NULL, &song), FERNGLOW_ERROR_SOURCE);
  CHECK(strncmp(fernglow_last_error(), "line 6,", 7) == 0);
  /* The load limits. */
  fernglow_options o;
  fernglow_default_options(&o);
  o.max_bytes = 1000;
  CHECK_CODE(fernglow_open(image.bytes, image.size, &o, &song), FERNGLOW_ERROR_LIMIT);
  fernglow_default_options(&o);
  o.max_seconds = 1e-9;
  CHECK_CODE(fernglow_open(image.bytes, image.size, &o, &song), FERNGLOW_ERROR_LIMIT);
  o.max_seconds = -1.0;
  CHECK_CODE(fernglow_open(image.bytes, image.size, &o, &song), FERNGLOW_ERROR_ARGUMENT);
  /* Arguments that name nothing. */
  CHECK_CODE(fernglow_open(NULL, 10, NULL, &song), FERNGLOW_ERROR_ARGUMENT);
  CHECK_CODE(fernglow_open(image.bytes, image.size, NULL, NULL), FERNGLOW_ERROR_ARGUMENT);
  CHECK_CODE(fernglow_render_f32(NULL, NULL, 0), FERNGLOW_ERROR_ARGUMENT);
  fernglow_close(NULL);
  checkEnvironment("the failed calls");
  CHECK(strcmp(fernglow_error_text(FERNGLOW_ERROR_STOPPED),
               "a device of the song stopped the engine") == 0);
}

/* The arithmetic stop: the call that reaches it and every later render call say so; what came
 * before is the song's as a song without the stop renders it; the process goes on. */
static void testStop(void) {
  Bytes goodSource = readFile("good.fgsong");
  Bytes badSource = readFile("bad.fgsong");
  enum { kFrames = 150 * 45 };
  static float good[2 * kFrames], bad[2 * kFrames];
  const int threads[] = {0, 2};
  for (int t = 0; t < 2; ++t) {
    fernglow_options o;
    fernglow_default_options(&o);
    o.worker_threads = threads[t];
    fernglow_song* g = NULL;
    fernglow_song* b = NULL;
    CHECK_CODE(fernglow_open_source((const char*)goodSource.bytes, goodSource.size, &o, &g),
               FERNGLOW_OK);
    CHECK_CODE(fernglow_open_source((const char*)badSource.bytes, badSource.size, &o, &b),
               FERNGLOW_OK);
    if (!g || !b) return;
    CHECK_CODE(fernglow_render_f32(g, good, kFrames), FERNGLOW_OK);
    memset(bad, 0x7f, sizeof bad);
    /* Block 40 stops: 39 whole Blocks and 100 frames before the call, then the call. */
    CHECK_CODE(fernglow_render_f32(b, bad, 39 * 150 + 100), FERNGLOW_OK);
    CHECK_CODE(fernglow_render_f32(b, bad + 2 * (39 * 150 + 100), kFrames - 39 * 150 - 100),
               FERNGLOW_ERROR_STOPPED);
    checkEnvironment("a render that stopped");
    CHECK(strcmp(fernglow_last_error(),
                 "channel 1, device 1 (arithmetic): operation 3 is not 0, 1 or 2; the engine "
                 "stopped") == 0);
    CHECK(same(bad, good, 40 * 150));
    int silent = 1;
    for (size_t i = 2 * 40 * 150; i < 2 * kFrames; ++i)
      if (bad[i] != 0.0f) silent = 0;
    CHECK(silent);
    CHECK_CODE(fernglow_render_f32(b, bad, 10), FERNGLOW_ERROR_STOPPED);
    CHECK_CODE(fernglow_render_s16(b, (int16_t*)bad, 10), FERNGLOW_ERROR_STOPPED);
    CHECK_CODE(fernglow_seek_frame(b, 0), FERNGLOW_ERROR_STOPPED);
    fernglow_snapshot* s = NULL;
    CHECK_CODE(fernglow_take_snapshot(b, &s), FERNGLOW_ERROR_STOPPED);
    CHECK(s == NULL);
    fernglow_close(g);
    fernglow_close(b);
  }
  /* A sampler that records such a device stops the song while it opens. */
  Bytes load = readFile("load.fgsong");
  fernglow_song* song = (fernglow_song*)&song;
  CHECK_CODE(fernglow_open_source((const char*)load.bytes, load.size, NULL, &song),
             FERNGLOW_ERROR_STOPPED);
  CHECK(song == NULL);
  free(load.bytes);
  free(goodSource.bytes);
  free(badSource.bytes);
}

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: c_api_test DIR\n");
    return 2;
  }
  dir = argv[1];
  Bytes image = readFile("tiny.fgimg");
  Audio full = readWav("full.wav");
  Audio muted = readWav("mute1.wav");
  Audio from = readWav("from.wav");
  fesetround(FE_UPWARD);
  feclearexcept(FE_ALL_EXCEPT);

  testRenders(image, full);
  testSeeks(image, full, from);
  testMutes(image, full, muted);
  testSnapshots(image, full);
  testInfo(image);
  testFailures(image);
  testStop();

  free(image.bytes);
  free(full.samples);
  free(muted.samples);
  free(from.samples);
  if (failures) fprintf(stderr, "%d checks failed\n", failures);
  return failures ? 1 : 0;
}
