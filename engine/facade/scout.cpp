#include "engine/facade/scout.h"

#include <algorithm>
#include <cfenv>
#include <new>

#include "engine/facade/engine.h"

namespace fg {
namespace {

void applyMutes(Engine& engine, uint32_t mask) {
  for (int ch = 0; ch < engine.channelCount(); ++ch)
    engine.setChannelMuted(ch, (mask & (1u << ch)) != 0);
}

}  // namespace

Scout::Scout(std::span<const uint8_t> image, uint32_t muteMask, int workerThreads)
    : mask_(muteMask) {
  std::vector<uint8_t> copy(image.begin(), image.end());
  thread_ = std::thread([this, copy = std::move(copy), workerThreads]() mutable {
    try {
      run(std::move(copy), workerThreads);
    } catch (const std::bad_alloc&) {
      // Only the list of positions allocates outside the Engine; without it there is nothing
      // to hand out.
      std::lock_guard lock(mutex_);
      failed_ = true;
      loaded_ = false;
      snapshots_.clear();
      changed_.notify_all();
    }
  });
}

Scout::~Scout() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
    stopRequested_.store(true, std::memory_order_relaxed);
  }
  changed_.notify_all();
  thread_.join();
}

void Scout::run(std::vector<uint8_t> image, int workerThreads) {
  // Loading truncates, as on the programs' main thread; the renders round to nearest, as on
  // their render thread. The pool's workers set their own modes.
  std::fesetround(FE_TOWARDZERO);
  Engine engine;
  const bool ok = engine.load(image, LoadOptions{workerThreads}).ok();
  image = {};
  std::fesetround(FE_TONEAREST);
  std::shared_ptr<const EngineSnapshot> start = ok ? engine.takeSnapshot() : nullptr;
  const int positions = ok ? std::max(engine.song().orderLength, 1) : 0;

  std::unique_lock lock(mutex_);
  if (!start) {
    failed_ = true;
    changed_.notify_all();
    return;
  }
  orderLength_ = positions;
  snapshots_.assign(size_t(positions), nullptr);
  snapshots_[0] = start;
  through_ = 1;
  loaded_ = true;
  changed_.notify_all();

  uint64_t changes = maskChanges_;
  uint32_t mask = mask_;
  applyMutes(engine, mask);
  while (!stop_) {
    if (maskChanges_ != changes) {
      // The song's start holds for every mask. The restore copies the whole state back, so it
      // runs without the lock, which snapshotAt and setMuteMask would otherwise wait for; a
      // mask that changes meanwhile is seen on the next time round.
      changes = maskChanges_;
      mask = mask_;
      through_ = 1;
      lock.unlock();
      engine.restoreSnapshot(*start);
      applyMutes(engine, mask);
      lock.lock();
      continue;
    }
    if (through_ >= positions) {
      changed_.wait(lock, [&] { return stop_ || maskChanges_ != changes; });
      continue;
    }
    const int next = through_;
    lock.unlock();
    // Render to the next position's first Block, looking up between Blocks for a stop or a new
    // mask (read without the lock: a late look costs a Block at most).
    bool interrupted = false;
    for (;;) {
      engine.renderBlock();
      const SongClock& clock = engine.song().clock;
      if (clock.tick == 0 && clock.row == 0 &&
          (clock.orderPosition == next || clock.orderPosition == 0))
        break;
      if (stopRequested_.load(std::memory_order_relaxed) ||
          maskRequested_.load(std::memory_order_relaxed) != changes) {
        interrupted = true;
        break;
      }
    }
    std::shared_ptr<const EngineSnapshot> snapshot;
    if (!interrupted && engine.song().clock.orderPosition == next) snapshot = engine.takeSnapshot();
    lock.lock();
    // A mask that came while the snapshot was taken makes it the old mask's.
    if (interrupted || maskChanges_ != changes) continue;
    if (!snapshot) {
      // Memory ran out, or the pass ended early: no further position will come.
      through_ = positions;
      memoryShort_ = engine.song().clock.orderPosition == next;
    } else {
      snapshots_[size_t(next)] = std::move(snapshot);
      through_ = next + 1;
    }
    changed_.notify_all();
  }
}

std::shared_ptr<const EngineSnapshot> Scout::snapshotAt(int order) const {
  std::lock_guard lock(mutex_);
  if (order < 0 || order >= int(snapshots_.size())) return nullptr;
  return snapshots_[size_t(order)];
}

std::shared_ptr<const EngineSnapshot> Scout::latestAtOrBefore(int order) const {
  std::lock_guard lock(mutex_);
  for (int k = std::min(order, int(snapshots_.size()) - 1); k >= 0; --k)
    if (snapshots_[size_t(k)]) return snapshots_[size_t(k)];
  return nullptr;
}

std::shared_ptr<const EngineSnapshot> Scout::waitFor(int order) const {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] {
    return failed_ || (loaded_ && (order < 0 || order >= orderLength_ || order < through_));
  });
  if (order < 0 || order >= int(snapshots_.size())) return nullptr;
  return snapshots_[size_t(order)];
}

void Scout::setMuteMask(uint32_t mask) {
  // The change is made under the lock, where the scout tests for it before it waits, so the
  // notify after the lock is released cannot be lost; released first, it does not wake the
  // scout into a lock still held.
  {
    std::lock_guard lock(mutex_);
    if (mask == mask_) return;
    mask_ = mask;
    ++maskChanges_;
    // Only the song's start is of the new mask until the scout reaches the next position.
    if (loaded_) through_ = 1;
    maskRequested_.store(maskChanges_, std::memory_order_relaxed);
  }
  changed_.notify_all();
}

uint32_t Scout::muteMask() const {
  std::lock_guard lock(mutex_);
  return mask_;
}

int Scout::orderLength() const {
  std::lock_guard lock(mutex_);
  return orderLength_;
}

int Scout::currentThrough() const {
  std::lock_guard lock(mutex_);
  return through_;
}

bool Scout::finished() const {
  std::lock_guard lock(mutex_);
  return failed_ || (loaded_ && through_ >= orderLength_);
}

bool Scout::failed() const {
  std::lock_guard lock(mutex_);
  return failed_;
}

bool Scout::memoryShort() const {
  std::lock_guard lock(mutex_);
  return memoryShort_;
}

size_t Scout::memoryBytes() const {
  std::lock_guard lock(mutex_);
  size_t bytes = 0;
  for (const auto& s : snapshots_)
    if (s) bytes += s->bytes();
  return bytes;
}

}  // namespace fg
