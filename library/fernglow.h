/* libfernglow: the Fernglow Drift song engine for other programs. C99, usable from C and C++.
 *
 * A song is a SongImage (the compact byte stream `songtool compile` and `songtool embed` make)
 * or, with fernglow_open_source, song source text. The engine renders it in Blocks of 150
 * stereo frames at 44100 Hz; every frame is the same, bit for bit, on every run, thread count
 * and machine, and the same as `songtool render` writes.
 *
 *   fernglow_song* song;
 *   if (fernglow_open(bytes, size, NULL, &song) != FERNGLOW_OK) {
 *     fprintf(stderr, "%s\n", fernglow_last_error());
 *     return 1;
 *   }
 *   float frames[2 * 512];
 *   int status = fernglow_render_f32(song, frames, 512);  // 512 stereo frames
 *   ...
 *   fernglow_close(song);
 *
 * Failures are returned codes (FERNGLOW_OK is 0, failures are negative); the library never ends
 * the process, never prints and never throws. Its arithmetic needs particular rounding modes:
 * each call that renders or loads sets them for itself and puts the caller's floating-point
 * environment back before it returns. Threads it starts (the workers) set their own.
 *
 * Threads and real time: calls on one song must not overlap, except fernglow_set_mute and
 * fernglow_set_solo, which may be made from any thread while another renders (they take effect
 * from the next Block). Different songs are independent. With worker_threads 0 the render calls
 * (fernglow_render_*) run on the calling thread alone and make no allocation, take no lock and
 * make no system call, so they may run on an audio callback. Every other call may allocate and
 * belongs outside the callback. With workers, a render hands channels to them and waits for
 * them (futexes), which is fast but not bounded. */

#ifndef FERNGLOW_H
#define FERNGLOW_H

#include <stddef.h>
#include <stdint.h>

#if defined(FERNGLOW_STATIC) || !defined(__GNUC__)
#define FERNGLOW_API
#else
#define FERNGLOW_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

#define FERNGLOW_VERSION_MAJOR 0
#define FERNGLOW_VERSION_MINOR 1
#define FERNGLOW_VERSION_PATCH 0

/* The engine's fixed format: 44100 frames a second, two interleaved channels (left, right),
 * rendered in Blocks of 150 frames. */
#define FERNGLOW_SAMPLE_RATE 44100
#define FERNGLOW_CHANNELS 2
#define FERNGLOW_BLOCK_FRAMES 150

enum {
  FERNGLOW_OK = 0,
  FERNGLOW_ERROR_ARGUMENT = -1,    /* a null pointer, a channel or position the song lacks */
  FERNGLOW_ERROR_MALFORMED = -2,   /* not a valid SongImage (truncated, over-long, over a limit) */
  FERNGLOW_ERROR_VERSION = -3,     /* a patch record whose version is not 2 */
  FERNGLOW_ERROR_SOURCE = -4,      /* song source text with an error */
  FERNGLOW_ERROR_LIMIT = -5,       /* the song needs more memory or load time than allowed */
  FERNGLOW_ERROR_MEMORY = -6,      /* memory or threads ran out */
  FERNGLOW_ERROR_STOPPED = -7,     /* a device of the song stopped the engine (see below) */
  FERNGLOW_ERROR_SNAPSHOT = -8,    /* the snapshot is of another song */
  FERNGLOW_ERROR_UNSUPPORTED = -9, /* this build has no song source reader */
  FERNGLOW_ERROR_INTERNAL = -10    /* a failure the library did not foresee */
};

/* What a code means, in a few words ("a device of the song stopped the engine"); never null. */
FERNGLOW_API const char* fernglow_error_text(int code);

/* One line about the last failure of a call on the calling thread, with the details the code
 * lacks ("channel 1, device 4 (arithmetic): operation 3 is not 0, 1 or 2", "line 12: ..."); the
 * empty string when no call of this thread has failed. Valid until the thread's next call. */
FERNGLOW_API const char* fernglow_last_error(void);

/* "0.1.0". */
FERNGLOW_API const char* fernglow_version(void);

typedef struct fernglow_options {
  /* Worker threads besides the calling thread, which renders too. 0 (the default): the calling
   * thread alone (the real-time case). -1: one per processor the process may use. The output
   * is the same with any count. */
  int worker_threads;
  /* Refuse, before allocating anything, a song whose estimated memory is above max_bytes or
   * whose estimated load time is above max_seconds. 0: no limit (the defaults). */
  uint64_t max_bytes;
  double max_seconds;
  /* 0 (the default): the song loops for ever. n > 0: after n passes through its OrderList the
   * song ends and what still sounds rings out. */
  int end_after_passes;
  /* 1: every seek keeps a snapshot of each order position it renders its way through (about
   * 1.5 MiB each for a song of the built-in song's size), so a later seek starts from the
   * nearest one. 0 (the default): seeks start from the song's start or from where it is. */
  int keep_seek_snapshots;
} fernglow_options;

/* The defaults, as a NULL options pointer gives them. */
FERNGLOW_API void fernglow_default_options(fernglow_options* options);

typedef struct fernglow_song fernglow_song;

/* Opens a SongImage: checks it, builds every Patch (pad tables, sampler recordings) and starts
 * the workers. The bytes are copied as needed and may be freed afterwards. Loading takes from
 * milliseconds to seconds (a pad table takes tens of milliseconds of one core) and allocates
 * what the song needs; the estimate's limits above bound it. On failure *song is NULL. */
FERNGLOW_API int fernglow_open(const void* bytes, size_t size, const fernglow_options* options,
                               fernglow_song** song);

/* The same from song source text (the format of docs/song-source-format.md); the first error
 * is in fernglow_last_error ("line 3, column 9: ..."). FERNGLOW_ERROR_UNSUPPORTED in a build
 * without the source reader. */
FERNGLOW_API int fernglow_open_source(const char* text, size_t size,
                                      const fernglow_options* options, fernglow_song** song);

/* Ends the workers and frees everything the song holds. NULL is allowed. */
FERNGLOW_API void fernglow_close(fernglow_song* song);

/* Renders the next `frames` stereo frames: 2 * frames floats, left then right, not clamped
 * (the song's nominal range is -1..1). Any count: a Block begun and not used up is kept for
 * the next call.
 *
 * A device of the song that stops the engine (an arithmetic device with an operation it does
 * not have, which ends the programs with status -20) is reported as FERNGLOW_ERROR_STOPPED by
 * the call that reaches it and by every later render call: the frames before the Block that
 * reached it are written as in any render, the rest of the buffer is set to silence. */
FERNGLOW_API int fernglow_render_f32(fernglow_song* song, float* interleaved, size_t frames);

/* The same as 16-bit samples, as the programs write them: each sample times 32767, rounded to
 * the nearest whole number (ties to even) and clamped to -32767..32767. */
FERNGLOW_API int fernglow_render_s16(fernglow_song* song, int16_t* interleaved, size_t frames);

/* Whole Blocks: blocks * FERNGLOW_BLOCK_FRAMES frames. */
FERNGLOW_API int fernglow_render_blocks_f32(fernglow_song* song, float* interleaved, size_t blocks);
FERNGLOW_API int fernglow_render_blocks_s16(fernglow_song* song, int16_t* interleaved,
                                            size_t blocks);

typedef struct fernglow_info {
  int channels;       /* channels of the song, the MasterChannel among them */
  int master_channel; /* its index, -1 when the song names none it has */
  int orders;         /* order positions of the OrderList */
  int speed;          /* the header's speed: Blocks per row */
  int rows_per_beat;
  uint64_t pass_blocks; /* one pass through the OrderList */
  uint64_t pass_frames;
} fernglow_info;

FERNGLOW_API int fernglow_get_info(const fernglow_song* song, fernglow_info* info);

/* The channel's name: the source's name for it, or its number ("3") for a SongImage, which
 * carries no names. NULL for a channel the song does not have. Valid while the song is open. */
FERNGLOW_API const char* fernglow_channel_name(const fernglow_song* song, int channel);

typedef struct fernglow_position {
  uint64_t frame; /* frames rendered since the start (the next frame to render) */
  uint64_t block; /* the Block that frame is in */
  int pass;       /* passes through the OrderList completed */
  int order;      /* order position, row and tick (Blocks into the row) of that Block */
  int row;
  int tick;
} fernglow_position;

FERNGLOW_API int fernglow_get_position(const fernglow_song* song, fernglow_position* position);

/* Seeks put the song exactly where a render from the start with the mutes now in force would
 * be: they render their way there without output from the nearest point at or before the
 * target that they know (the start, where the song is, or a kept snapshot), so a seek costs
 * the render of the Blocks in between, at the speed of any render on the calling thread (the
 * built-in song renders at about 30 times real time on one core of a 2020s x86-64: its 204
 * seconds in about 6.5 seconds), plus a snapshot restore (a copy of about 1.5 MiB). Seeks
 * allocate (a kept snapshot) and belong outside an audio callback. */
FERNGLOW_API int fernglow_seek_frame(fernglow_song* song, uint64_t frame);
FERNGLOW_API int fernglow_seek_block(fernglow_song* song, uint64_t block);
/* The first Block of a row of an order position, in the first pass. */
FERNGLOW_API int fernglow_seek_order(fernglow_song* song, int order, int row);
/* The frame at `seconds` (seconds * 44100, truncated); negative or not a number is refused. */
FERNGLOW_API int fernglow_seek_seconds(fernglow_song* song, double seconds);

/* Leaves an ordinary channel out of the mix, or puts it back, from the next Block on. The
 * channel is still rendered (its sends and its keys into other channels go on), so putting it
 * back is seamless. Soloed channels, when there are any, are the only ones heard; a mute of a
 * soloed channel is kept for when the solos end. The MasterChannel cannot be muted or soloed. */
FERNGLOW_API int fernglow_set_mute(fernglow_song* song, int channel, int muted);
FERNGLOW_API int fernglow_set_solo(fernglow_song* song, int channel, int soloed);

/* A snapshot is the song's whole state at a frame; restored into this song or another opened
 * from the same bytes (with the same options' end_after_passes), it renders on from there bit
 * for bit as this one does. Taking one allocates about 1.5 MiB for a song of the built-in
 * song's size (a copy of every delay line and reverb); restoring one copies it back. The mutes
 * are not part of it. */
typedef struct fernglow_snapshot fernglow_snapshot;

FERNGLOW_API int fernglow_take_snapshot(const fernglow_song* song, fernglow_snapshot** snapshot);
FERNGLOW_API int fernglow_restore_snapshot(fernglow_song* song, const fernglow_snapshot* snapshot);
/* The frame the snapshot was taken at. */
FERNGLOW_API uint64_t fernglow_snapshot_frame(const fernglow_snapshot* snapshot);
FERNGLOW_API void fernglow_free_snapshot(fernglow_snapshot* snapshot);

#ifdef __cplusplus
}
#endif

#endif /* FERNGLOW_H */
