#pragma once
// Song-level figures that tools show without loading the song into the engine.

#include <cstdint>

#include "engine/model/song_image.h"

namespace fg {

struct SongShape {
  int totalRows = 0;         // rows of one pass through the OrderList
  long long passBlocks = 0;  // Blocks of one pass, following the speed commands
};
SongShape measureSong(const SongImage& image);

// The tempo of a song's header speed and rows per beat.
struct SongTempo {
  // Beats per minute as the clock plays them (a speed of 0 plays as 1); 0 with no rows per beat.
  double bpm = 0;
  // The whole number the loader fixes as Patch.tempo, which the tempo device reads: every
  // intermediate result rounded toward zero, so 176.4 BPM gives 176; INT32_MIN with no rows per
  // beat, as the loader stores it.
  int32_t patchTempo = 0;
};
SongTempo songTempo(int speed, int rowsPerBeat);

}  // namespace fg
