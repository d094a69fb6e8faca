#pragma once
// The song clock and the one per-Block entry point.

#include "engine/model/song.h"

namespace fg {

class WorkerPool;

// Blocks per row. A speed of 0, from the header or a speed command, counts as 1.
inline int32_t effectiveSpeed(const Song& song) {
  return song.speed < 1 ? 1 : song.speed;
}

// Start state of every channel and Patch.tempo; main thread, at the end of loading.
void initSequencer(Song& song);

// Renders the next Block into song.blockOutput (300 floats, interleaved left, right, not
// clamped). Render thread only, never concurrently with itself.
void renderNextBlock(Song& song, WorkerPool& workers);

}  // namespace fg
