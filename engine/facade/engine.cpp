#include "engine/facade/engine.h"

#include <cfenv>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>

#include "engine/devices/device_list.h"
#include "engine/graph/constant_signals.h"
#include "engine/render/worker_pool.h"
#include "engine/sequencer/song_clock.h"

namespace fg {

void prepareEngine() {
  // Set outside call_once, because the mode belongs to the calling thread and a later caller needs
  // it too.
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
    // Set inside the new thread, since the mode is per thread; the caller keeps its own.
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
  // The longer message may need an allocation of its own, so a second shortage falls back to the
  // short one.
  try {
    return LoadResult{LoadStatus::outOfMemory, "not enough memory to read the song image"};
  } catch (const std::bad_alloc&) {
    return LoadResult{LoadStatus::outOfMemory, "out of memory"};
  }
}

namespace {

// What stopped a load part way: memory, or the worker threads that would not start.
struct LoadFailure {
  enum class Kind { memory, threads } kind = Kind::memory;
  // A copy of the thread library's reason: the exception that carried it is gone once its
  // handler ends, and copying it into a string could fail for want of memory.
  char threadError[160] = {};
};

// The limits' verdict on the image before anything is allocated; none when no limit is set
// (the programs with the built-in song) or the image keeps within them.
std::optional<LoadResult> refuseOverLimits(const SongImage& image, const LoadLimits& limits) {
  const LoadLimits none;
  if (limits.maxBytes == none.maxBytes && limits.maxSeconds == none.maxSeconds) return {};
  const LimitResult limit = checkLoadLimits(image, limits);
  if (limit.ok()) return {};
  return LoadResult{
      limit.check == LimitCheck::overMemory ? LoadStatus::overMemory : LoadStatus::overTime,
      limit.message};
}

// The line for a failed load, naming the channel and device being built when it failed.
// Allocates: the caller has freed the half-built song first and catches what this throws.
std::string describeLoadFailure(const SongImage& image, const LoadProgress& at,
                                const LoadFailure& failure) {
  std::string where;
  if (at.channel >= 0) {
    const ImagePatch& patch = image.channels[size_t(at.channel)].patch;
    where = "channel " + std::to_string(at.channel);
    if (at.device >= 0 && size_t(at.device) < patch.devices.size())
      where += ", device " + std::to_string(at.device) + " (" +
               deviceTypeName(patch.devices[size_t(at.device)].type) + ")";
    where += ": ";
  }
  return where + (failure.kind == LoadFailure::Kind::memory
                      ? std::string("not enough memory to load the song")
                      : std::string("cannot start the worker threads: ") + failure.threadError);
}

}  // namespace

LoadResult Engine::load(const SongImage& image, const LoadOptions& options) {
  LoadFailure failure;
  LoadProgress at;
  try {
    if (std::optional<LoadResult> refused = refuseOverLimits(image, options.limits))
      return std::move(*refused);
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
    failure.kind = LoadFailure::Kind::memory;
  } catch (const std::system_error& e) {
    // Only the worker threads' creation throws this.
    failure.kind = LoadFailure::Kind::threads;
    std::snprintf(failure.threadError, sizeof failure.threadError, "%s", e.what());
  }
  // The half-built song goes first: what it held is what the report needs.
  workers_.reset();
  song_.reset();
  try {
    LoadResult result{LoadStatus::outOfMemory, describeLoadFailure(image, at, failure)};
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
  // One bit per channel: channel 3 is the value 8. The atomic updates below keep changes that
  // other threads make to other channels at the same moment.
  const uint32_t bit = 1u << channel;
  if (muted)
    mutes_.fetch_or(bit, std::memory_order_relaxed);
  else
    mutes_.fetch_and(~bit, std::memory_order_relaxed);
}

bool Engine::channelMuted(int channel) const {
  // Bounded by the mask's width rather than the song, since shifting a 32-bit value by 32 or more
  // is undefined.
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
