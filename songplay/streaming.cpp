#include "songplay/streaming.h"

#include <algorithm>
#include <cfenv>
#include <chrono>
#include <cstring>
#include <span>
#include <thread>

namespace fg::songplay {
namespace {

void putSample(uint8_t* out, float value) {
  // The value is a whole number in -32767..32767, so the conversion is exact.
  const auto bits = uint16_t(int16_t(value));
  out[0] = uint8_t(bits & 0xff);
  out[1] = uint8_t(bits >> 8);
}

}  // namespace

int fillStaging(StreamState& state, const Playback& playback, int frames) {
  if (!playback.playbackStarted.load(std::memory_order_acquire)) return 0;
  // The acquire load pairs with the render thread's release store: every float of a counted
  // Block is visible below. Frames of Blocks not yet counted are never read.
  const int rendered = playback.renderedBlockCount.load(std::memory_order_acquire);
  // A build whose whole song is shorter than the head start plays once it is all rendered.
  if (rendered <= kHeadStartBlocks && rendered < playback.blockCount) return 0;

  const int available = std::min(rendered * kFramesPerBlock, playback.frameCount);
  const float* source = playback.outputBuffer.get();
  uint8_t* out = state.staging.data();
  int staged = 0;
  while (staged < frames && state.playIndex < available) {
    const float* frame = source + size_t(state.playIndex) * 2;
    putSample(out + staged * kBytesPerFrame, frame[0]);
    putSample(out + staged * kBytesPerFrame + 2, frame[1]);
    ++state.playIndex;
    ++staged;
  }
  std::memset(out + staged * kBytesPerFrame, 0, size_t(frames - staged) * kBytesPerFrame);
  return staged;
}

StepResult streamStep(StreamState& state, const Playback& playback, LoopingOutput& output) {
  if (output.lost(state.failure)) return StepResult::deviceLost;
  const int cursor = output.playCursor();
  if (state.bytesToSongEnd >= 0) {
    // Polls are far less than a loop apart, so the cursor moved by less than one loop.
    state.bytesToSongEnd -= (cursor - state.lastCursor + kLoopBytes) % kLoopBytes;
    if (state.bytesToSongEnd <= 0) return StepResult::songPlayed;
  }
  state.lastCursor = cursor;

  // The bytes from writePosition up to the cursor have been read by the device.
  const int free = (kLoopBytes - state.writePosition + cursor) % kLoopBytes;
  if (free < kMinimumWriteBytes) return StepResult::playing;

  const int frames = free / kBytesPerFrame;
  const int bytes = frames * kBytesPerFrame;  // equals free: the cursor is frame-aligned
  const int firstFrame = state.playIndex;
  const int songFrames = fillStaging(state, playback, frames);

  const std::span<const uint8_t> staged(state.staging.data(), size_t(bytes));
  const int firstPart = std::min(bytes, kLoopBytes - state.writePosition);
  bool written = output.write(state.writePosition, staged.first(size_t(firstPart)));
  if (written && firstPart < bytes) {
    written = output.write(0, staged.subspan(size_t(firstPart)));
  }
  if (!written) {
    // Nothing is lost: the next poll stages the same frames into the same place.
    state.playIndex = firstFrame;
    return StepResult::playing;
  }

  if (firstFrame < playback.frameCount && state.playIndex == playback.frameCount) {
    // The device has kLoopBytes - free bytes queued before this write; the song ends
    // songFrames frames into it.
    state.bytesToSongEnd = kLoopBytes - free + songFrames * kBytesPerFrame;
  }
  state.writePosition = (state.writePosition + bytes) % kLoopBytes;
  return StepResult::playing;
}

StepResult streamingThread(const Playback& playback, LoopingOutput& output, std::string& failure) {
  std::fesetround(FE_TONEAREST);
  StreamState state;
  StepResult result;
  while ((result = streamStep(state, playback, output)) == StepResult::playing) {
    std::this_thread::sleep_for(std::chrono::milliseconds(kPollMilliseconds));
  }
  failure = state.failure;
  return result;
}

}  // namespace fg::songplay
