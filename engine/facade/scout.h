#pragma once
// A Scout renders a song ahead, without output, in an Engine and on a thread of its own, and
// keeps a snapshot of the song's state at the first Block of every order position of the first
// pass. A player that jumps restores the snapshot of the position into its own Engine (loaded
// from the same image) instead of rendering everything before it.
//
//   fg::Scout scout(bytes);                        // at load, beside the player's Engine
//   ...
//   if (auto s = scout.snapshotAt(order)) engine.restoreSnapshot(*s);
//   else /* not reached yet: render up to the position */;
//
// The mute mask is a setting, not part of the song's state: the ordinary channels render the
// same whatever is muted, and only the MasterChannel, which receives the mix, differs. After
// setMuteMask the scout starts over from the song's start under the new mask and replaces its
// snapshots as it reaches them again; until then a snapshot it hands out may be of the old mask,
// and a jump to it restores the MasterChannel's state (its effects' memory) as it was under the
// old mask. currentThrough() says how far the snapshots are of the mask in force.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

#include "engine/facade/snapshot.h"

namespace fg {

class Scout {
 public:
  // Copies the image and starts the thread, which loads it into the scout's own Engine (as the
  // main thread would, in round toward zero) and renders in round to nearest. `workerThreads`
  // as in LoadOptions: by default a pool sized to the processors, which covers the built-in song
  // in about half the time of the scout's thread alone without slowing the player's Blocks (the
  // pool gives up threads that wait for a processor, and its threads sleep once the scout has
  // covered the song); 0 renders on the scout's thread alone. Call after prepareEngine. Throws
  // what copying the image and starting a thread throw.
  explicit Scout(std::span<const uint8_t> image, uint32_t muteMask = 0, int workerThreads = -1);
  // Stops the thread (within a Block) and frees the snapshots it holds that nobody else holds.
  ~Scout();
  Scout(const Scout&) = delete;
  Scout& operator=(const Scout&) = delete;

  // The state at the first Block of order position `order` in the first pass; null while the
  // scout has not reached it, for a position outside the OrderList, or when the load failed.
  std::shared_ptr<const EngineSnapshot> snapshotAt(int order) const;
  // The snapshot of the latest position at or before `order` that the scout has reached: where a
  // jump beyond what it covers starts its fast-forward (never later than the song's start).
  std::shared_ptr<const EngineSnapshot> latestAtOrBefore(int order) const;
  // Waits until the position is reached (or can never be) and returns snapshotAt(order).
  std::shared_ptr<const EngineSnapshot> waitFor(int order) const;

  // A bit per channel, set = muted (the MasterChannel's bit is ignored). Starts over under the
  // new mask when it differs from the one in force.
  void setMuteMask(uint32_t mask);
  uint32_t muteMask() const;

  // Order positions of the OrderList (0 until the song is loaded).
  int orderLength() const;
  // Positions 0 .. currentThrough() - 1 have snapshots of the mask in force.
  int currentThrough() const;
  // Every position has a snapshot of the mask in force (or the load failed).
  bool finished() const;
  // The load failed; no snapshot will come.
  bool failed() const;
  // Memory ran out for a snapshot: the positions from there on have none (or the old mask's).
  bool memoryShort() const;

  // Bytes of the snapshots the scout holds.
  size_t memoryBytes() const;

 private:
  void run(std::vector<uint8_t> image, int workerThreads);

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<std::shared_ptr<const EngineSnapshot>> snapshots_;
  int orderLength_ = 0;
  int through_ = 0;
  uint32_t mask_ = 0;
  uint64_t maskChanges_ = 0;
  bool loaded_ = false;
  bool failed_ = false;
  bool memoryShort_ = false;
  bool stop_ = false;
  // Copies of stop_ and maskChanges_ that the rendering loop reads between Blocks without the
  // lock.
  std::atomic<bool> stopRequested_{false};
  std::atomic<uint64_t> maskRequested_{0};
  std::thread thread_;
};

}  // namespace fg
