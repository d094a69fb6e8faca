#pragma once
// The threads that render the channels of every Block. The thread that runs the Block (the
// render thread) takes part: it releases the workers, then claims channels from the same queue
// they claim from, heaviest first by the cost each channel took in its last render. So a Block
// never waits for a worker that does not get a processor: whatever nobody has claimed, the render
// thread renders itself, and alone it renders the whole Block.
//
// Which thread renders a channel, and in which order, does not change a bit of the output: a
// channel's records are its own, and the render thread adds the channels' outputs and send banks
// in channel order. Every thread renders an ordinary channel with the render thread's rounding
// and with denormal results flushed to zero, and the MasterChannel without the flush.

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "engine/model/song_image.h"

namespace fg {

struct Song;
struct ChannelSteps;

// A thread count that asks for one worker per processor the process may use, besides the render
// thread (and no more workers than a Block has channels to share).
constexpr int kAutomaticThreads = -1;

// The processors this process may run on (its affinity mask), at least 1.
int usableProcessors();

class WorkerPool {
 public:
  // `threads` workers besides the render thread (0: the render thread renders every channel);
  // kAutomaticThreads sizes the pool to the usable processors.
  WorkerPool(Song& song, int threads);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Starts the pass of the current Block: every channel of the song, the MasterChannel included,
  // is rendered once, with the steps around it. The calling thread renders what it claims and
  // returns when nothing is left to claim; channels that other threads hold may still be
  // rendering. The steps must stay valid until every channel is rendered.
  void beginPass(const ChannelSteps& steps);
  // Returns once channel ch of the current pass is rendered, with its records visible to the
  // calling thread.
  void waitUntilRendered(int ch);

  int threadCount() const { return int(workers_.size()); }
  // The threads that may take part in a pass now (render thread included): fewer than all when
  // the processors are busy with other work.
  int participantLimit() const { return allowed_; }

  // What the last pass measured, in timestamp-counter ticks: each channel's render, when the
  // pass was released and when each channel's render ended.
  uint64_t channelTicks(int ch) const { return ticks_[ch]; }
  uint64_t passStartTick() const { return passStart_; }
  uint64_t channelEndTick(int ch) const { return ends_[ch]; }
  int passParticipants() const { return participants_; }

 private:
  struct Worker;
  void workerMain(int w);
  void participate(int p, uint32_t pass);
  bool claim(int item, uint32_t pass);
  void renderItem(int item, uint32_t pass);
  void plan();
  void releaseWorkers(uint32_t pass);
  void sampleContention();
  void giveUpThreads(int count, uint64_t now);

  Song& song_;
  std::vector<std::unique_ptr<Worker>> workers_;
  int items_ = 0;  // channels of a pass

  // The pass: its number in the high half, a bit per claimed channel in the low half. A thread
  // released for an older pass can claim nothing of a newer one.
  alignas(64) std::atomic<uint64_t> claims_{0};
  // Counts rendered channels; the render thread sleeps on it when it cannot spin.
  alignas(64) std::atomic<uint32_t> progress_{0};
  std::atomic<uint32_t> renderWaiting_{0};
  alignas(64) std::atomic<uint32_t> rendered_[kMaxChannels] = {};  // pass number when done
  // The claim order (heaviest first) and each participant's share of it, written before the
  // release; atomics because a thread released late may read them while the next pass is made.
  std::atomic<uint8_t> order_[kMaxChannels] = {};
  std::atomic<uint32_t> share_[kMaxChannels] = {};
  std::atomic<uint32_t> channelCsr_{0};  // MXCSR for ordinary channels in this pass
  std::atomic<uint32_t> masterCsr_{0};   // MXCSR for the MasterChannel and the steps
  std::atomic<const ChannelSteps*> steps_{nullptr};

  uint32_t pass_ = 0;
  uint64_t ticks_[kMaxChannels] = {};
  uint64_t ends_[kMaxChannels] = {};
  uint64_t passStart_ = 0;
  uint64_t lastEnd_ = 0;  // when the last pass's last channel was rendered
  uint64_t between_ = 0;  // smoothed ticks from one pass's last channel to the next release
  uint64_t predicted_[kMaxChannels] = {};  // smoothed cost per channel
  uint32_t dealt_[kMaxChannels] = {};      // the shares in force, a bit per channel
  int dealtThreads_ = 0;
  int participants_ = 1;  // threads planned for the current pass
  // Participants the free processors allow (render thread included), changed by the contention
  // samples.
  int allowed_ = 1;
  // Threads that spin between passes and take part in them (render thread included), at most
  // allowed_, chosen at each contention sample. Workers at index spinning_ - 1 and above sleep.
  int spinning_ = 1;
  // Since the last sample: the modelled cost of a Block alone and k times its length with k
  // threads (index k), and the measured channel work and Block lengths.
  double modelAlone_ = 0.0;
  double modelSpan_[9] = {};
  uint64_t workTicks_ = 0, blockTicks_ = 0;
  std::atomic<int> allowedAtomic_{1};
  uint64_t nextSample_ = 0;
  uint64_t lastSampleTick_ = 0;
  uint64_t lastWait_ = 0;
  uint64_t probeTicks_ = 0;
  uint64_t lastChange_ = 0;
  bool stalled_ = false;  // the render thread waited a spin's length for a channel
  std::atomic<bool> quit_{false};
};

}  // namespace fg
