#pragma once
// The whole-song OutputBuffer and the hand-over between the threads of the player: the render
// thread fills the buffer Block by Block and publishes each Block through renderedBlockCount;
// the streaming thread reads only Blocks already counted.

#include <atomic>
#include <cstddef>
#include <memory>

#include "engine/facade/engine.h"
#include "engine/model/block.h"

namespace fg::songplay {

constexpr int kFramesPerBlock = kBlockFrames;
constexpr int kFloatsPerBlock = kStereoBlock;  // frames interleaved left, right

struct Playback {
  explicit Playback(int songBlockCount);
  Playback(const Playback&) = delete;
  Playback& operator=(const Playback&) = delete;

  const int blockCount;
  const int frameCount;  // blockCount × 150, the frames the player hands out

  // blockCount × 300 floats, each a whole number in -32767..32767; zero at start. Written by
  // the render thread only, read by the streaming thread only below renderedBlockCount.
  const std::unique_ptr<float[]> outputBuffer;

  // Blocks completely stored; the render thread's release store after each Block makes its
  // 300 floats visible to the acquire load of the streaming thread.
  std::atomic<int> renderedBlockCount{0};

  // Set by the main thread once the audio output runs; nothing is staged before.
  std::atomic<bool> playbackStarted{false};
};

// The render thread's work (on a thread from startRenderThread, which rounds to nearest):
// renders every Block of the song as fast as it can into the OutputBuffer, publishing each,
// then stops the engine's workers. Stops early once cancel is set.
void renderSong(Engine& engine, Playback& playback, const std::atomic<bool>& cancel);

}  // namespace fg::songplay
