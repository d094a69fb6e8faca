#pragma once
// The song the programs carry: its SongImage bytes, built into the program as a constant array,
// and the number of Blocks the programs render. Both are fixed when the programs are built
// (songdata/CMakeLists.txt: the cache variables SONG_IMAGE and SONG_BLOCKS).

#include <cstdint>
#include <span>

namespace fg {

// The SongImage, in static storage for the whole run.
std::span<const uint8_t> songImage();

// SongBlockCount: the Blocks of 150 frames the programs render (59976 unless the build says
// otherwise).
int songBlockCount();

}  // namespace fg
