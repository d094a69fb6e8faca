// songwav: renders the built-in song as fast as the machine allows and writes
// FernglowDrift.wav (16-bit stereo PCM, 44100 Hz) into the current directory.

#include <atomic>
#include <cstdio>
#include <string>
#include <vector>

#include "engine/facade/engine.h"
#include "engine/facade/output.h"
#include "io/wav_file.h"
#include "songdata/song_data.h"

namespace {

constexpr const char* kFileName = "FernglowDrift.wav";

// The render thread's loop: the progress lines, and every Block scaled and clamped into the
// OutputBuffer (Block i at 300 * i; whole numbers in -32767..32767).
void renderOffline(fg::Engine& engine, int blockCount, std::vector<float>& outputBuffer) {
  std::printf("Done\n");
  std::printf("Rendering to wav...\n");
  std::fflush(stdout);
  for (int i = 0; i < blockCount; ++i) {
    if (i % 1000 == 0) {
      std::printf("%i%%\n", int(int64_t(i) * 100 / blockCount));
      std::fflush(stdout);
    }
    const float* block = engine.renderBlock();
    float* dst = outputBuffer.data() + size_t(i) * fg::kStereoBlock;
    for (int k = 0; k < fg::kStereoBlock; ++k) dst[k] = float(fg::toPcm16(block[k]));
  }
  engine.stop();
}

}  // namespace

int main() {
  fg::prepareEngine();
  fg::Engine engine;
  fg::loadSongOrExit(engine, fg::songImage(), "songwav");

  const int blocks = fg::songBlockCount();
  std::vector<float> outputBuffer(size_t(blocks) * fg::kStereoBlock);
  std::atomic<bool> renderFinished{false};
  std::thread renderThread = fg::startRenderThread([&] {
    renderOffline(engine, blocks, outputBuffer);
    // Publishes the whole OutputBuffer to the main thread.
    renderFinished.store(true, std::memory_order_release);
    renderFinished.notify_all();
  });
  // Sleeps on the flag instead of spinning; the acquire pairs with the render thread's release.
  renderFinished.wait(false, std::memory_order_acquire);
  renderThread.join();

  std::vector<int16_t> pcm(outputBuffer.size());
  for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = int16_t(outputBuffer[i]);

  std::string error;
  if (!fg::writeWavFile(kFileName, fg::WavFormat{}, pcm.data(), pcm.size() * sizeof(int16_t),
                        error)) {
    std::printf("Error. Could not save wav.\n");
    return 1;
  }
  std::printf("Wave saved to %s\n", kFileName);
  return 0;
}
