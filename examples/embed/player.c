/* Plays a song the program carries through SDL2, with libfernglow.
 *
 *   songtool embed song.fgsong -o song.h     (the song as a C array named song)
 *   make                                     (cc player.c `pkg-config --cflags --libs fernglow sdl2`)
 *   ./player [SECONDS]                       (default: one pass through the song's OrderList)
 *
 * The engine renders on SDL's audio callback: with worker_threads 0 (the default) the render
 * calls make no allocation and take no lock, which a callback needs. Everything else (opening
 * the song, the device) happens before the audio starts and after it ends. */

#include <SDL.h>
#include <fernglow.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "song.h"

typedef struct {
  fernglow_song* song;
  uint64_t frames; /* to play */
  uint64_t played;
  SDL_atomic_t finished;
  SDL_atomic_t failed;
} Player;

/* SDL asks for a buffer of 16-bit stereo frames; after the last frame to play, silence. */
static void SDLCALL fill(void* user, Uint8* stream, int bytes) {
  Player* p = user;
  size_t frames = (size_t)bytes / 4;
  uint64_t left = p->frames - p->played;
  size_t n = frames < left ? frames : (size_t)left;
  if (n > 0 && fernglow_render_s16(p->song, (int16_t*)stream, n) != FERNGLOW_OK) {
    SDL_AtomicSet(&p->failed, 1);
    n = 0;
    p->played = p->frames;
  }
  memset(stream + 4 * n, 0, 4 * (frames - n));
  p->played += n;
  if (p->played >= p->frames) SDL_AtomicSet(&p->finished, 1);
}

int main(int argc, char** argv) {
  Player p;
  memset(&p, 0, sizeof p);
  if (fernglow_open(song, sizeof song, NULL, &p.song) != FERNGLOW_OK) {
    fprintf(stderr, "player: %s\n", fernglow_last_error());
    return 1;
  }
  fernglow_info info;
  fernglow_get_info(p.song, &info);
  p.frames = info.pass_frames;
  if (argc > 1) p.frames = (uint64_t)(atof(argv[1]) * FERNGLOW_SAMPLE_RATE);

  if (SDL_Init(SDL_INIT_AUDIO) != 0) {
    fprintf(stderr, "player: %s\n", SDL_GetError());
    fernglow_close(p.song);
    return 1;
  }
  SDL_AudioSpec want, have;
  memset(&want, 0, sizeof want);
  want.freq = FERNGLOW_SAMPLE_RATE;
  want.format = AUDIO_S16SYS;
  want.channels = FERNGLOW_CHANNELS;
  want.samples = 1024;
  want.callback = fill;
  want.userdata = &p;
  /* No changes allowed: SDL converts whatever the device wants from exactly this. */
  SDL_AudioDeviceID device = SDL_OpenAudioDevice(NULL, 0, &want, &have, 0);
  if (device == 0) {
    fprintf(stderr, "player: %s\n", SDL_GetError());
    SDL_Quit();
    fernglow_close(p.song);
    return 1;
  }
  SDL_PauseAudioDevice(device, 0);
  while (!SDL_AtomicGet(&p.finished)) SDL_Delay(20);
  SDL_CloseAudioDevice(device);
  SDL_Quit();
  int failed = SDL_AtomicGet(&p.failed);
  if (failed) fprintf(stderr, "player: %s\n", fernglow_last_error());
  fernglow_close(p.song);
  return failed ? 1 : 0;
}
