#include "songplay/playback.h"

#include <cfenv>

#include "engine/render/output.h"
#include "engine/sequencer/song_clock.h"

namespace fg::songplay {

Playback::Playback(int songBlockCount)
    : blockCount(songBlockCount),
      frameCount(songBlockCount * kFramesPerBlock),
      outputBuffer(new float[size_t(songBlockCount) * kFloatsPerBlock]()) {}

void renderSong(Song& song, Playback& playback, const std::atomic<bool>& cancel) {
  // A created thread does not inherit the main thread's round-toward-zero: every per-Block
  // conversion rounds to nearest.
  std::fesetround(FE_TONEAREST);
  float* out = playback.outputBuffer.get();
  for (int i = 0; i < playback.blockCount; ++i) {
    if (cancel.load(std::memory_order_relaxed)) break;
    renderNextBlock(song);
    float* block = out + size_t(i) * kFloatsPerBlock;
    for (int s = 0; s < kFloatsPerBlock; ++s) block[s] = float(toPcm16(song.blockOutput[s]));
    playback.renderedBlockCount.store(i + 1, std::memory_order_release);
  }
  song.stopWorkers.store(true, std::memory_order_release);
}

}  // namespace fg::songplay
