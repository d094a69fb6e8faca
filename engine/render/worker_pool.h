#pragma once
// Nine threads that render the ordinary channels of every Block, each over a fixed contiguous
// range of channels, released together and joined together once per Block.

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

namespace fg {

struct Song;

constexpr int kWorkerCount = 9;

// The channels worker w renders (first, one past last), for a song of channelCount channels.
struct ChannelRange {
  int first;
  int end;
};
ChannelRange workerChannelRange(int w, int channelCount);

class WorkerPool {
 public:
  // threads = 0 renders every pass on the calling thread (same output, no threads).
  WorkerPool(Song& song, int threads);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // One pass: every worker renders its channels; returns when all are done.
  void runPass();

  int threadCount() const { return int(threads_.size()); }

 private:
  void workerMain(int w);
  void renderRange(int w);

  Song& song_;
  std::vector<std::thread> threads_;
  std::vector<ChannelRange> ranges_;
  // A pass is numbered; a worker waits for the pass number to move past the last one it
  // served, and the render thread waits for the count of finished workers.
  alignas(64) std::atomic<uint32_t> pass_{0};
  alignas(64) std::atomic<int> finished_{0};
  std::atomic<bool> quit_{false};
  int threadTotal_ = 0;  // fixed before the threads start
  int spinRounds_ = 0;   // waits spin this long before they block
};

}  // namespace fg
