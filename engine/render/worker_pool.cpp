#include "engine/render/worker_pool.h"

#include <sched.h>
#include <xmmintrin.h>

#include <cfenv>

#include "engine/model/song.h"
#include "engine/render/block_renderer.h"

namespace fg {
namespace {

// Flush-to-zero and denormals-are-zero in MXCSR. On x86-64 all float and double arithmetic
// runs in SSE, so these cover every operation of a worker, not only its vector code.
constexpr unsigned kFlushDenormals = 0x8040;

// Spins before blocking: a pass lasts tens of microseconds, and a futex wake costs about as
// much, so a short spin catches most hand-offs. The bound keeps an idle thread from burning a
// core (a worker waits the whole song between passes only if the song stops). Spinning pays
// only when every thread has a processor of its own: on a machine with fewer processors than
// threads a spinning thread holds the processor that the thread it waits for needs (measured:
// 520 us per pass on 2 processors with spinning, against 2 us on 15).
constexpr int kSpinRounds = 4000;

int usableProcessors() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  return CPU_COUNT(&set);
}

inline void relax() {
  _mm_pause();
}

class ScopedDenormalFlush {
 public:
  ScopedDenormalFlush() : saved_(_mm_getcsr()) { _mm_setcsr(saved_ | kFlushDenormals); }
  ~ScopedDenormalFlush() { _mm_setcsr(saved_); }

 private:
  unsigned saved_;
};

}  // namespace

ChannelRange workerChannelRange(int w, int channelCount) {
  const int s = channelCount / kWorkerCount;
  if (w == kWorkerCount - 1) return {w * s, channelCount};
  return {w * s, (w + 1) * s};
}

WorkerPool::WorkerPool(Song& song, int threads) : song_(song) {
  for (int w = 0; w < kWorkerCount; ++w)
    ranges_.push_back(workerChannelRange(w, song.channelCount));
  if (threads > kWorkerCount) threads = kWorkerCount;
  threadTotal_ = threads < 0 ? 0 : threads;
  spinRounds_ = usableProcessors() > threadTotal_ ? kSpinRounds : 0;
  try {
    for (int t = 0; t < threads; ++t) threads_.emplace_back([this, t] { workerMain(t); });
  } catch (...) {
    // Out of threads or memory: the workers already started end before the exception leaves,
    // since destroying a running std::thread ends the process.
    quit_.store(true, std::memory_order_relaxed);
    pass_.fetch_add(1, std::memory_order_release);
    pass_.notify_all();
    for (std::thread& t : threads_) t.join();
    throw;
  }
}

WorkerPool::~WorkerPool() {
  quit_.store(true, std::memory_order_relaxed);
  pass_.fetch_add(1, std::memory_order_release);
  pass_.notify_all();
  for (std::thread& t : threads_) t.join();
}

void WorkerPool::renderRange(int w) {
  for (int ch = ranges_[size_t(w)].first; ch < ranges_[size_t(w)].end; ++ch)
    if (ch != song_.masterChannel) renderChannel(song_, ch);
}

void WorkerPool::runPass() {
  if (threads_.empty()) {
    ScopedDenormalFlush flush;
    for (int w = 0; w < kWorkerCount; ++w) renderRange(w);
    return;
  }
  const int workers = int(threads_.size());
  finished_.store(0, std::memory_order_relaxed);
  // The release publishes everything the render thread wrote before the pass.
  pass_.fetch_add(1, std::memory_order_release);
  pass_.notify_all();
  int done = 0;
  for (int spin = 0; spin < spinRounds_; ++spin) {
    done = finished_.load(std::memory_order_acquire);
    if (done == workers) return;
    relax();
  }
  while ((done = finished_.load(std::memory_order_acquire)) != workers)
    finished_.wait(done, std::memory_order_acquire);
}

void WorkerPool::workerMain(int t) {
  // A new thread inherits its creator's floating-point environment; the main thread loads in
  // round-toward-zero, rendering rounds to nearest.
  std::fesetround(FE_TONEAREST);
  _mm_setcsr(_mm_getcsr() | kFlushDenormals);
  // Pass 0 is the state at construction: a pass may be released before this thread runs.
  uint32_t seen = 0;
  for (;;) {
    uint32_t now = seen;
    for (int spin = 0; spin < spinRounds_ && now == seen; ++spin) {
      now = pass_.load(std::memory_order_acquire);
      if (now == seen) relax();
    }
    while (now == seen) {
      pass_.wait(seen, std::memory_order_acquire);
      now = pass_.load(std::memory_order_acquire);
    }
    seen = now;
    if (quit_.load(std::memory_order_relaxed)) return;
    // Thread t serves the logical workers t, t + threads, ...: the channel ranges stay those of
    // the nine-worker pool whatever the thread count.
    for (int w = t; w < kWorkerCount; w += threadTotal_) renderRange(w);
    if (finished_.fetch_add(1, std::memory_order_acq_rel) + 1 == threadTotal_)
      finished_.notify_one();
  }
}

}  // namespace fg
