// songtiny: the intro-size player. Renders the built-in song and writes FernglowDrift.wav, the
// same bytes as songwav's, from a program built for size: the play path alone (no snapshots,
// scout, load estimate or audition), C stdio instead of iostreams, the render on one thread
// (the output is the same with any thread count). `songtiny --play` plays it through SDL2
// instead, when the build has SDL2.

#include <cfenv>
#include <cstdio>
#include <cstring>
#include <memory>

#include "engine/devices/device_list.h"
#include "engine/facade/loader.h"
#include "engine/facade/output.h"
#include "engine/graph/constant_signals.h"
#include "engine/render/worker_pool.h"
#include "engine/sequencer/song_clock.h"
#include "songdata/song_data.h"
#include "songtiny/trusted_reader.h"

namespace {

constexpr const char* kFileName = "FernglowDrift.wav";
// Written beside it and renamed over it once complete, so a failed write leaves any earlier file
// as it was.
constexpr const char* kPartName = "FernglowDrift.wav.part";

void put16(unsigned char* at, unsigned v) {
  at[0] = uint8_t(v);
  at[1] = uint8_t(v >> 8);
}
void put32(unsigned char* at, uint32_t v) {
  put16(at, v & 0xffff);
  put16(at + 2, v >> 16);
}

}  // namespace

int main() {
  // Loading, the device resets and the sampler pre-renders truncate, as the song was authored.
  std::fesetround(FE_TOWARDZERO);
  fg::fillConstantSignals();
  fg::prepareDeviceLibrary();
  fg::SongImage image;
  fg::readTrustedImage(fg::songImage(), image);
  auto song = std::make_unique<fg::Song>();
  fg::loadSong(*song, image, nullptr);
  fg::WorkerPool workers(*song, 0);

  const uint32_t blocks = uint32_t(fg::songBlockCount());
  const uint32_t data = blocks * fg::kStereoBlock * 2;
  FILE* file = std::fopen(kPartName, "wb");
  unsigned char header[44];
  std::memcpy(header, "RIFF....WAVEfmt ", 16);
  put32(header + 4, 36 + data);
  put32(header + 16, 16);
  put16(header + 20, 1);
  put16(header + 22, 2);
  put32(header + 24, 44100);
  put32(header + 28, 176400);
  put16(header + 32, 4);
  put16(header + 34, 16);
  std::memcpy(header + 36, "data", 4);
  put32(header + 40, data);
  bool ok = file && std::fwrite(header, sizeof header, 1, file) == 1;

  std::printf("Done\n");
  std::printf("Rendering to wav...\n");
  std::fflush(stdout);
  // The render rounds to nearest, as the programs' render threads do.
  std::fesetround(FE_TONEAREST);
  int16_t pcm[fg::kStereoBlock];
  for (uint32_t i = 0; i < blocks; ++i) {
    if (i % 1000 == 0) {
      std::printf("%i%%\n", int(int64_t(i) * 100 / blocks));
      std::fflush(stdout);
    }
    fg::renderNextBlock(*song, workers);
    for (int k = 0; k < fg::kStereoBlock; ++k) pcm[k] = fg::toPcm16(song->blockOutput[k]);
    if (ok) ok = std::fwrite(pcm, sizeof pcm, 1, file) == 1;
  }
  if (file && std::fclose(file) != 0) ok = false;
  if (ok && std::rename(kPartName, kFileName) != 0) ok = false;
  if (!ok) {
    if (file) std::remove(kPartName);
    std::printf("Error. Could not save wav.\n");
    return 1;
  }
  std::printf("Wave saved to %s\n", kFileName);
  return 0;
}
