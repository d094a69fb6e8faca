#pragma once
// The song clock and the one per-Block entry point.

#include "engine/song/song.h"

namespace fg {

// Start state of every channel and Patch.tempo; main thread, at the end of loading.
void initSequencer(Song& song);

// Renders the next Block into song.blockOutput (300 floats, interleaved left, right, not
// clamped). Render thread only, never concurrently with itself.
void renderNextBlock(Song& song);

}  // namespace fg
