// songtool audition without -o: the audition played through the default audio output as it is
// rendered. A second of sound sits between the rendering thread and the device, so the notes
// start at once and a long --length holds no more than that in memory.

#include <atomic>
#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/facade/audition.h"
#include "engine/facade/loader.h"
#include "engine/facade/output.h"
#include "engine/model/block.h"
#include "player/sdl_output.h"
#include "player/stderr_capture.h"
#include "tools/songtool/commands.h"
#include "tools/songtool/messages.h"

namespace songtool {
namespace {

constexpr int kRingFrames = fg::kFramesPerSecond;

// The rendering thread writes frames, the device's thread reads them; each index only grows
// and is written by one side.
class AuditionRing final : public fg::player::PullSource {
 public:
  AuditionRing() : frames_(kRingFrames * 2) {}

  bool full() const {
    return written_.load(std::memory_order_acquire) - read_.load(std::memory_order_acquire) >
           uint64_t(kRingFrames - fg::kBlockFrames);
  }
  bool drained() const {
    return done_.load(std::memory_order_acquire) &&
           read_.load(std::memory_order_acquire) >= written_.load(std::memory_order_acquire);
  }
  bool finished() const { return done_.load(std::memory_order_acquire); }
  void finish() { done_.store(true, std::memory_order_release); }

  void writeBlock(const float* block) {
    uint64_t at = written_.load(std::memory_order_relaxed);
    for (int i = 0; i < fg::kBlockFrames; ++i, ++at) {
      const size_t slot = size_t(at % kRingFrames) * 2;
      frames_[slot] = fg::toPcm16(block[2 * i]);
      frames_[slot + 1] = fg::toPcm16(block[2 * i + 1]);
    }
    written_.store(at, std::memory_order_release);
  }

  // Frames not rendered yet play as silence (the render fell behind; it catches up).
  void pull(uint8_t* out, int len) noexcept override {
    const int want = len / 4;
    uint64_t at = read_.load(std::memory_order_relaxed);
    const uint64_t end = written_.load(std::memory_order_acquire);
    int i = 0;
    for (; i < want && at < end; ++i, ++at)
      std::memcpy(out + 4 * i, &frames_[size_t(at % kRingFrames) * 2], 4);
    std::memset(out + 4 * i, 0, size_t(len - 4 * i));
    read_.store(at, std::memory_order_release);
  }

 private:
  std::vector<int16_t> frames_;
  std::atomic<uint64_t> written_{0};
  std::atomic<uint64_t> read_{0};
  std::atomic<bool> done_{false};
};

}  // namespace

int playAudition(fg::Audition& audition) {
  AuditionRing ring;
  std::string error;
  // SDL and the sound server's libraries complain on standard error; what songtool says goes
  // out on its own, theirs is dropped.
  std::optional<fg::player::StderrCapture> capture;
  capture.emplace(false);
  auto stream = fg::player::openSdlStream(ring, "songtool audition", error);
  if (!stream) {
    capture->say(printable(noAudioDeviceLine(error, "give -o OUT to write the sound")));
    audition.stop();
    return kExitWriteFailed;
  }
  std::atomic<bool> quit{false};
  std::thread render = fg::startRenderThread([&] {
    while (!audition.finished() && !quit.load(std::memory_order_relaxed)) {
      while (ring.full() && !quit.load(std::memory_order_relaxed))
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      ring.writeBlock(audition.renderBlock());
    }
    audition.stop();
    ring.finish();
  });
  // A little sound first, so the device does not start on an underrun.
  while (!ring.full() && !ring.finished())
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  stream->start();
  int code = kExitOk;
  while (!ring.drained()) {
    std::string reason;
    if (stream->lost(reason)) {
      capture->say(printable("songtool: the audio output went away: " + reason));
      code = kExitWriteFailed;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (code == kExitOk) stream->drain();
  quit.store(true);
  render.join();
  stream.reset();
  return code;
}

}  // namespace songtool
