/*
 * Allocates the whole song's samples up front, then renders them in order, so one rising count
 * marks what is ready.
 */
#include "songplay/playback.h"

#include "engine/facade/output.h"

namespace fg::songplay {

Playback::Playback(int songBlockCount)
    : blockCount(songBlockCount),
      frameCount(songBlockCount * kFramesPerBlock),
      outputBuffer(new float[size_t(songBlockCount) * kFloatsPerBlock]()) {}

void renderSong(Engine& engine, Playback& playback, const std::atomic<bool>& cancel) {
  float* out = playback.outputBuffer.get();
  for (int i = 0; i < playback.blockCount; ++i) {
    // Relaxed is enough because the flag publishes no other data.
    if (cancel.load(std::memory_order_relaxed)) break;
    const float* rendered = engine.renderBlock();
    float* block = out + size_t(i) * kFloatsPerBlock;
    for (int s = 0; s < kFloatsPerBlock; ++s) block[s] = float(toPcm16(rendered[s]));
    playback.renderedBlockCount.store(i + 1, std::memory_order_release);
  }
  // Also reached after a cancel, since the break leaves only the loop.
  engine.stop();
}

}  // namespace fg::songplay
