#include "engine/facade/engine.h"

#include <cfenv>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "engine/devices/device_list.h"
#include "engine/graph/constant_signals.h"
#include "engine/render/worker_pool.h"
#include "engine/sequencer/song_clock.h"

namespace fg {

void prepareEngine() {
  std::fesetround(FE_TOWARDZERO);
  // Built under the caller's round-toward-zero, as the tables were authored.
  static std::once_flag once;
  std::call_once(once, [] {
    fillConstantSignals();
    prepareDeviceLibrary();
  });
}

std::thread startRenderThread(std::function<void()> body) {
  return std::thread([body = std::move(body)] {
    std::fesetround(FE_TONEAREST);
    body();
  });
}

Engine::Engine() : song_(std::make_unique<Song>()) {}

Engine::~Engine() {
  stop();
}

LoadResult Engine::load(std::span<const uint8_t> bytes, const LoadOptions& options) {
  SongImage image;
  LoadResult read = readSongImage(bytes, image);
  if (!read.ok()) return read;
  load(image, options);
  return read;
}

void Engine::load(const SongImage& image, const LoadOptions& options) {
  loadSong(*song_, image);
  workers_ = std::make_unique<WorkerPool>(*song_, options.workerThreads);
}

const float* Engine::renderBlock() {
  if (workers_) renderNextBlock(*song_, *workers_);
  return song_->blockOutput;
}

void Engine::stop() {
  // Joins the workers before the channels they render go away.
  workers_.reset();
}

void loadSongOrExit(Engine& engine, std::span<const uint8_t> bytes, const char* program) {
  const LoadResult loaded = engine.load(bytes);
  if (loaded.status == LoadStatus::badVersion) std::exit(-1);
  if (!loaded.ok()) {
    std::fprintf(stderr, "%s: the built-in song image is not valid: %s\n", program,
                 loaded.message.c_str());
    std::exit(1);
  }
}

}  // namespace fg
