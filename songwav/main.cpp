// songwav: renders the built-in song as fast as the machine allows and writes
// FernglowDrift.wav (16-bit stereo PCM, 44100 Hz) into the current directory.

#include <atomic>
#include <cfenv>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

#include "engine/devices/device_table.h"
#include "engine/render/constant_signals.h"
#include "engine/render/output.h"
#include "engine/sequencer/song_clock.h"
#include "engine/song/loader.h"
#include "songdata/song_data.h"
#include "songwav/wav_file.h"

namespace {

constexpr const char* kFileName = "FernglowDrift.wav";

struct OfflineRender {
  fg::Song& song;
  int blockCount;
  std::vector<float> outputBuffer;  // Block i at 300 * i; whole numbers in -32767..32767
  std::atomic<bool> renderFinished{false};
};

void offlineRenderThread(OfflineRender& r) {
  // Created threads inherit the main thread's round-toward-zero; rendering rounds to nearest.
  std::fesetround(FE_TONEAREST);
  std::printf("Done\n");
  std::printf("Rendering to wav...\n");
  std::fflush(stdout);
  for (int i = 0; i < r.blockCount; ++i) {
    if (i % 1000 == 0) {
      std::printf("%i%%\n", int(int64_t(i) * 100 / r.blockCount));
      std::fflush(stdout);
    }
    fg::renderNextBlock(r.song);
    float* dst = r.outputBuffer.data() + size_t(i) * fg::kStereoBlock;
    for (int k = 0; k < fg::kStereoBlock; ++k) dst[k] = float(fg::toPcm16(r.song.blockOutput[k]));
  }
  r.song.stopWorkers.store(true, std::memory_order_relaxed);
  // Publishes the whole OutputBuffer to the main thread.
  r.renderFinished.store(true, std::memory_order_release);
  r.renderFinished.notify_all();
}

}  // namespace

int main() {
  std::fesetround(FE_TOWARDZERO);
  fg::fillConstantSignals();
  fg::prepareDeviceLibrary();

  auto song = std::make_unique<fg::Song>();
  fg::loadSongOrExit(*song, fg::songImage(), "songwav");

  const int blocks = fg::songBlockCount();
  OfflineRender render{*song, blocks, std::vector<float>(size_t(blocks) * fg::kStereoBlock)};
  std::thread renderThread(offlineRenderThread, std::ref(render));
  // Sleeps on the flag instead of spinning; the acquire pairs with the render thread's release.
  render.renderFinished.wait(false, std::memory_order_acquire);
  renderThread.join();

  std::vector<int16_t> pcm(render.outputBuffer.size());
  for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = int16_t(render.outputBuffer[i]);

  fg::WavFormat format;
  if (!fg::writeWavFile(kFileName, format, pcm.data(), pcm.size() * sizeof(int16_t))) {
    std::printf("Error. Could not save wav.\n");
    return 1;
  }
  std::printf("Wave saved to %s\n", kFileName);
  return 0;
}
