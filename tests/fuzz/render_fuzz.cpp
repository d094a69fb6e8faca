// libFuzzer target for everything behind the readers: an accepted song is loaded (devices,
// resets, sampler pre-renders, LaneTable, sequencer) and a few hundred Blocks of it rendered
// (sequencer, block renderer and worker pool, every device). Built with song_fuzz
// (tests/fuzz/fuzz.cmake; scripts/fuzz.sh runs both). The input is the same as song_fuzz's: the
// first byte chooses image (even) or song source (odd), the rest is the file.
//
// Each input is bounded before it runs: the load estimate must stay below 256 MiB and a tenth
// of a second (three pad tables), and the Blocks rendered are as many as fit a tenth of a
// second by the estimate, at most 300. Images with a device that stops the engine are left out (the
// stop ends the process), so a stop that does happen is one the scan missed: a finding. So is a
// device holding more buffer memory than the estimate gave it.

#include <cfenv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string_view>

#include "engine/facade/engine.h"
#include "engine/facade/load_estimate.h"
#include "songformat/song_source.h"

namespace {

constexpr fg::LoadLimits kLimits{uint64_t(256) << 20, 0.1};
constexpr double kRenderSeconds = 0.1;
constexpr int kMostBlocks = 300;

void require(bool condition, const char* what) {
  if (condition) return;
  std::fprintf(stderr, "render_fuzz: %s\n", what);
  std::abort();
}

void unexpectedStop(const fg::EngineStop& stop) noexcept {
  std::fprintf(stderr, "render_fuzz: the scan missed a stop: %s\n",
               fg::describeStopSite(fg::stopSiteOf(stop)).c_str());
  std::abort();
}

bool readInput(const uint8_t* data, size_t size, fg::SongImage& image) {
  if (size == 0) return false;
  const std::span<const uint8_t> file(data + 1, size - 1);
  if (data[0] % 2 == 0) return fg::readSongImage(file, image).ok();
  const std::string_view text(reinterpret_cast<const char*>(file.data()), file.size());
  return fg::parseSongSource(text, image).ok();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fg::prepareEngine();
  fg::setEngineStopHandler(unexpectedStop);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fg::SongImage image;
  if (!readInput(data, size, image)) return 0;
  const fg::LimitResult limit = fg::checkLoadLimits(image, kLimits);
  if (!limit.ok() || !fg::findEngineStops(image).empty()) return 0;
  // Half the estimate is a refusal that names where the load passes it.
  const fg::LimitResult half =
      fg::checkLoadLimits(image, {limit.estimate.bytes / 2, limit.estimate.seconds});
  require(half.check == fg::LimitCheck::overMemory && !half.message.empty(),
          "half the estimated memory is not refused");

  // Loading truncates, rendering rounds to nearest, as on the programs' threads. The next two
  // bits of the first byte choose 0, 1 or 2 worker threads, so the pool's passes run too.
  const int threads = (data[0] >> 1) % 3;
  std::fesetround(FE_TOWARDZERO);
  fg::Engine engine;
  const fg::LoadResult loaded = engine.load(image, fg::LoadOptions{threads});
  require(loaded.ok(), "an image within the limits did not load");
  for (int ch = 0; ch < engine.song().channelCount; ++ch) {
    const auto& devices = engine.song().channels[ch].patch.devices;
    for (size_t i = 0; i < devices.size(); ++i) {
      const fg::ImageDevice& record = image.channels[size_t(ch)].patch.devices[i];
      require(devices[i]->buffers.bytes() <= fg::estimateDeviceBytes(record),
              "a device holds more than the estimate gives it");
    }
  }

  std::fesetround(FE_TONEAREST);
  const double perBlock = limit.estimate.blockSeconds;
  const int blocks =
      perBlock * kMostBlocks <= kRenderSeconds ? kMostBlocks : int(kRenderSeconds / perBlock) + 1;
  for (int b = 0; b < blocks; ++b) engine.renderBlock();
  engine.stop();
  return 0;
}
