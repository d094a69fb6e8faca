// songwav: renders the built-in song as fast as the machine allows and writes
// FernglowDrift.wav (16-bit stereo PCM, 44100 Hz) into the current directory.

#include <cstdio>
#include <cstdlib>
#include <string>
#include <system_error>

#include "engine/facade/engine.h"
#include "engine/facade/output.h"
#include "engine/graph/engine_stop.h"
#include "io/temporary_files.h"
#include "io/wav_file.h"
#include "programs/built_in_song.h"
#include "songdata/song_data.h"

namespace {

constexpr const char* kFileName = "FernglowDrift.wav";

// The song format's stop (exit status -20 for an arithmetic device without its operation),
// which also takes the half-written file away.
void stopWithStatus(const fg::EngineStop& stop) noexcept {
  fg::removeTemporaryFiles();
  std::fflush(stdout);
  std::_Exit(stop.status);
}

// The render thread's loop: the progress lines, and every Block scaled and clamped to 16 bits
// and written to the file as it comes (Block i at byte 44 + 600 * i). After a failed write the
// rest of the song is still rendered, so the program prints what it always prints.
void renderOffline(fg::Engine& engine, int blockCount, fg::WavWriter& file) {
  std::printf("Done\n");
  std::printf("Rendering to wav...\n");
  std::fflush(stdout);
  int16_t pcm[fg::kStereoBlock];
  for (int i = 0; i < blockCount; ++i) {
    if (i % 1000 == 0) {
      std::printf("%i%%\n", int(int64_t(i) * 100 / blockCount));
      std::fflush(stdout);
    }
    const float* block = engine.renderBlock();
    for (int k = 0; k < fg::kStereoBlock; ++k) pcm[k] = fg::toPcm16(block[k]);
    file.write(pcm, sizeof pcm);
  }
  engine.stop();
}

}  // namespace

int main() {
  fg::prepareEngine();
  fg::setEngineStopHandler(stopWithStatus);
  fg::Engine engine;
  fg::loadSongOrExit(engine, fg::songImage(), "songwav");

  const int blocks = fg::songBlockCount();
  std::string error;
  fg::WavWriter file;
  // A file that cannot be made is reported after the render, where it always was.
  const bool opened =
      file.open(kFileName, fg::WavFormat{}, uint32_t(blocks) * fg::kStereoBlock * 2, error);
  try {
    fg::startRenderThread([&] { renderOffline(engine, blocks, file); }).join();
  } catch (const std::system_error& e) {
    file.abandon();
    std::fprintf(stderr, "songwav: cannot start the render thread: %s\n", e.what());
    return 1;
  }

  if (!opened || !file.commit(error)) {
    std::printf("Error. Could not save wav.\n");
    return 1;
  }
  std::printf("Wave saved to %s\n", kFileName);
  return 0;
}
