#pragma once
// Song-level figures that tools show without loading the song into the engine.

#include "engine/model/song_image.h"

namespace fg {

struct SongShape {
  int totalRows = 0;         // rows of one pass through the OrderList
  long long passBlocks = 0;  // Blocks of one pass, following the speed commands
};
SongShape measureSong(const SongImage& image);

}  // namespace fg
