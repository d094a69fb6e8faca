#include "engine/facade/engine.h"

#include <cfenv>
#include <mutex>
#include <system_error>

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
  try {
    SongImage image;
    LoadResult read = readSongImage(bytes, image);
    if (!read.ok()) return read;
    return load(image, options);
  } catch (const std::bad_alloc&) {
    // The image read so far is freed by now.
  }
  try {
    return LoadResult{LoadStatus::outOfMemory, "not enough memory to read the song image"};
  } catch (const std::bad_alloc&) {
    return LoadResult{LoadStatus::outOfMemory, "out of memory"};
  }
}

LoadResult Engine::load(const SongImage& image, const LoadOptions& options) {
  enum class Failure { memory, threads } failure = Failure::memory;
  const char* threadError = "";
  LoadProgress at;
  try {
    const LoadLimits none;
    if (options.limits.maxBytes != none.maxBytes || options.limits.maxSeconds != none.maxSeconds) {
      if (const LimitResult limit = checkLoadLimits(image, options.limits); !limit.ok()) {
        return LoadResult{
            limit.check == LimitCheck::overMemory ? LoadStatus::overMemory : LoadStatus::overTime,
            limit.message};
      }
    }
    song_->marksStops = options.marksStops;
    loadSong(*song_, image, &at);
    at = LoadProgress{};
    if (stopped()) {
      // A sampler recorded a device that stops the engine: the song cannot play.
      LoadResult result{LoadStatus::stopped, describeStopSite(stopSiteOf(engineStop()))};
      song_ = std::make_unique<Song>();
      return result;
    }
    workers_ = std::make_unique<WorkerPool>(*song_, options.workerThreads);
    return LoadResult{};
  } catch (const std::bad_alloc&) {
    failure = Failure::memory;
  } catch (const std::system_error& e) {
    // Only the worker threads' creation throws this.
    failure = Failure::threads;
    threadError = e.what();
  }
  // The half-built song goes first: what it held is what the report needs.
  workers_.reset();
  song_.reset();
  try {
    std::string where;
    if (at.channel >= 0) {
      const ImagePatch& patch = image.channels[size_t(at.channel)].patch;
      where = "channel " + std::to_string(at.channel);
      if (at.device >= 0 && size_t(at.device) < patch.devices.size())
        where += ", device " + std::to_string(at.device) + " (" +
                 deviceTypeName(patch.devices[size_t(at.device)].type) + ")";
      where += ": ";
    }
    LoadResult result{
        LoadStatus::outOfMemory,
        where + (failure == Failure::memory
                     ? std::string("not enough memory to load the song")
                     : std::string("cannot start the worker threads: ") + threadError)};
    song_ = std::make_unique<Song>();
    return result;
  } catch (const std::bad_alloc&) {
    // Memory is still short: no song at all (renderBlock renders silence, loaded() is false)
    // and a message short enough to need no allocation.
    return LoadResult{LoadStatus::outOfMemory, "out of memory"};
  }
}

const float* Engine::renderBlock() {
  if (workers_ && !stopped()) {
    song_->mixMuted = mutes_.load(std::memory_order_relaxed);
    renderNextBlock(*song_, *workers_);
    if (!stopped()) ++rendered_;
  }
  if (!song_ || stopped()) {
    static const float silence[kStereoBlock] = {};
    return silence;
  }
  return song_->blockOutput;
}

EngineStop Engine::engineStop() const {
  if (!stopped()) return EngineStop{};
  return describeEngineStop(*song_->stopMark.device.load(std::memory_order_acquire),
                            song_->stopMark.status.load(std::memory_order_acquire));
}

std::shared_ptr<const EngineSnapshot> Engine::takeSnapshot() const {
  if (stopped()) return nullptr;  // what the stopped pass left is not the song's state
  try {
    auto snapshot = std::make_shared<EngineSnapshot>();
    if (!song_ || !captureSong(*song_, rendered_, *snapshot)) return nullptr;
    return snapshot;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

bool Engine::restoreSnapshot(const EngineSnapshot& snapshot) noexcept {
  return song_ && restoreSong(*song_, snapshot, rendered_);
}

void Engine::skipBlocks(int64_t n) {
  for (int64_t i = 0; i < n; ++i) renderBlock();
}

int Engine::channelCount() const {
  return song_ ? song_->channelCount : 0;
}

int Engine::masterChannel() const {
  return song_ && song_->masterChannel < song_->channelCount ? song_->masterChannel : -1;
}

void Engine::setChannelMuted(int channel, bool muted) {
  if (channel < 0 || channel >= channelCount() || channel == masterChannel()) return;
  const uint32_t bit = 1u << channel;
  if (muted)
    mutes_.fetch_or(bit, std::memory_order_relaxed);
  else
    mutes_.fetch_and(~bit, std::memory_order_relaxed);
}

bool Engine::channelMuted(int channel) const {
  if (channel < 0 || channel >= 32) return false;
  return (mutes_.load(std::memory_order_relaxed) & (1u << channel)) != 0;
}

const float* Engine::channelContribution(int channel) const {
  static const float silence[kStereoBlock] = {};
  if (channel < 0 || channel >= channelCount() || channel == masterChannel()) return silence;
  return song_->channels[channel].output;
}

const float* Engine::masterInput() const {
  static const float silence[kStereoBlock] = {};
  return song_ ? song_->masterInput : silence;
}

void Engine::setEndAfterPasses(int passes) {
  if (song_) song_->endAfterPasses = passes < 0 ? 0 : passes;
}

void Engine::stop() {
  // Joins the workers before the channels they render go away.
  workers_.reset();
}

}  // namespace fg
