#include "engine/render/worker_pool.h"

#include <fcntl.h>
#include <linux/futex.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <x86intrin.h>

#include <algorithm>
#include <cfenv>
#include <chrono>
#include <cstdlib>

#include "engine/graph/evaluate.h"
#include "engine/model/song.h"
#include "engine/render/block_renderer.h"

namespace fg {
namespace {

using Clock = std::chrono::steady_clock;

// Flush-to-zero and denormals-are-zero in MXCSR. On x86-64 all float and double arithmetic
// runs in SSE, so these cover every operation of a channel, not only its vector code.
constexpr uint32_t kFlushDenormals = 0x8040;
constexpr uint32_t kMxcsrFlags = 0x3f;  // the sticky exception flags, not part of the mode

// A waiting thread spins only while it has a processor of its own (see sampleContention), and
// then for at most this long before it sleeps: long enough to bridge the render thread's work
// between two passes, short enough that a pause in rendering (the song's end, a player whose
// buffer is full) costs next to nothing.
constexpr auto kWorkerSpin = std::chrono::microseconds(2000);
constexpr auto kRenderSpin = std::chrono::microseconds(300);

// How often the render thread asks the kernel whether its threads had to wait for a processor,
// and how long it waits before it tries one participant more after a sample that said they did.
constexpr auto kSampleInterval = std::chrono::milliseconds(10);
constexpr auto kFirstSample = std::chrono::milliseconds(2);
constexpr auto kFirstProbe = std::chrono::milliseconds(20);
constexpr auto kLongestProbe = std::chrono::milliseconds(1000);
// Waiting for a processor, summed over the participating threads, as a fraction of the sample
// interval, above which the pass uses fewer threads.
constexpr double kWaitLimit = 0.05;

// The share of their time the spinning threads must spend rendering, and the most that spin.
constexpr double kEfficiency = 0.8;
constexpr int kMostWanted = 8;

long futexWait(std::atomic<uint32_t>& word, uint32_t expected) {
  return syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAIT_PRIVATE, expected,
                 nullptr, nullptr, 0);
}

void futexWake(std::atomic<uint32_t>& word) {
  syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr,
          0);
}

// Spins until done() or the limit, checking the clock now and then.
template <class Done>
bool spinUntil(Done done, Clock::duration limit) {
  const Clock::time_point end = Clock::now() + limit;
  for (int n = 1;; ++n) {
    if (done()) return true;
    _mm_pause();
    if (n % 32 == 0 && Clock::now() >= end) return done();
  }
}

// The time thread `tid` (0: the calling thread) has spent runnable but waiting for a processor,
// in nanoseconds, from the kernel's per-thread scheduler statistics; 0 where they are missing.
// Plain system calls into a stack buffer: nothing is allocated.
uint64_t processorWaitNs(int tid) {
  char path[64];
  const char* name = "/proc/thread-self/schedstat";
  if (tid != 0) {
    // "/proc/self/task/<tid>/schedstat"
    char digits[16];
    int n = 0;
    for (unsigned v = unsigned(tid); v != 0 && n < 15; v /= 10) digits[n++] = char('0' + v % 10);
    const char head[] = "/proc/self/task/";
    const char tail[] = "/schedstat";
    int k = 0;
    for (const char* c = head; *c; ++c) path[k++] = *c;
    while (n > 0) path[k++] = digits[--n];
    for (const char* c = tail; *c; ++c) path[k++] = *c;
    path[k] = '\0';
    name = path;
  }
  const int fd = open(name, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char text[96];
  const ssize_t got = read(fd, text, sizeof text - 1);
  close(fd);
  if (got <= 0) return 0;
  text[got] = '\0';
  // "<time on a processor> <time waiting for one> <timeslices>"
  char* end = nullptr;
  std::strtoull(text, &end, 10);
  return std::strtoull(end, nullptr, 10);
}

// The longest load when the channels are dealt, heaviest first, each to the least loaded of k
// threads; share[t] receives thread t's channels as a bit mask when given.
uint64_t dealHeaviestFirst(const uint8_t* order, const uint64_t* cost, int n, int k,
                           uint32_t* share) {
  uint64_t load[kMaxChannels] = {};
  if (share) std::fill(share, share + k, 0u);
  for (int i = 0; i < n; ++i) {
    int least = 0;
    for (int t = 1; t < k; ++t)
      if (load[t] < load[least]) least = t;
    load[least] += cost[order[i]];
    if (share) share[least] |= 1u << order[i];
  }
  return *std::max_element(load, load + k);
}

}  // namespace

int usableProcessors() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  return std::max(1, CPU_COUNT(&set));
}

struct WorkerPool::Worker {
  alignas(64) std::atomic<uint32_t> pass{0};  // the pass this worker is released for
  std::atomic<uint32_t> sleeping{0};
  std::atomic<int> tid{0};
  uint64_t lastWait = 0;
  std::thread thread;
};

WorkerPool::WorkerPool(Song& song, int threads) : song_(song) {
  items_ = std::clamp(int(song.channelCount), 0, kMaxChannels);
  // The song is loaded: finish what the resets left running, and list each Patch's modulatable
  // slots for the per-voice modulation.
  for (int ch = 0; ch < items_; ++ch) {
    Patch& patch = song.channels[ch].patch;
    for (auto& d : patch.devices)
      if (d->unit && d->unit->ready) d->unit->ready(*d);
    bindControllers(patch);
  }
  if (threads < 0) threads = usableProcessors() - 1;
  // More threads than channels would have nothing to claim.
  threads = std::clamp(threads, 0, std::max(0, items_ - 1));
  // Two threads spin until the first samples say more.
  allowed_ = 1 + threads;
  spinning_ = std::min(allowed_, 2);
  allowedAtomic_.store(spinning_, std::memory_order_relaxed);
  for (int w = 0; w < threads; ++w) workers_.push_back(std::make_unique<Worker>());
  try {
    for (int w = 0; w < threads; ++w)
      workers_[size_t(w)]->thread = std::thread([this, w] { workerMain(w); });
  } catch (...) {
    // Out of threads or memory: the workers already started end before the exception leaves,
    // since destroying a running std::thread ends the process.
    quit_.store(true, std::memory_order_seq_cst);
    ++pass_;
    for (auto& w : workers_) {
      w->pass.store(pass_, std::memory_order_seq_cst);
      futexWake(w->pass);
    }
    for (auto& w : workers_)
      if (w->thread.joinable()) w->thread.join();
    throw;
  }
  probeTicks_ = uint64_t(std::chrono::nanoseconds(kFirstProbe).count());
}

WorkerPool::~WorkerPool() {
  quit_.store(true, std::memory_order_seq_cst);
  ++pass_;
  for (auto& w : workers_) {
    w->pass.store(pass_, std::memory_order_seq_cst);
    futexWake(w->pass);
  }
  for (auto& w : workers_) w->thread.join();
}

void WorkerPool::workerMain(int w) {
  // A new thread inherits its creator's floating-point environment; the main thread loads in
  // round-toward-zero. The pass sets the mode of each channel it renders.
  std::fesetround(FE_TONEAREST);
  Worker& me = *workers_[size_t(w)];
  me.tid.store(int(gettid()), std::memory_order_relaxed);
  uint32_t seen = 0;  // pass 0 is the state at construction
  for (;;) {
    auto released = [&] { return me.pass.load(std::memory_order_acquire) != seen; };
    // Spin only while this worker is one of the threads the free processors allow.
    auto mayContinue = [&] {
      return released() || w + 1 >= allowedAtomic_.load(std::memory_order_relaxed);
    };
    if (!released() && w + 1 < allowedAtomic_.load(std::memory_order_relaxed))
      spinUntil(mayContinue, kWorkerSpin);
    while (!released()) {
      me.sleeping.store(1, std::memory_order_seq_cst);
      if (me.pass.load(std::memory_order_seq_cst) == seen) futexWait(me.pass, seen);
      me.sleeping.store(0, std::memory_order_relaxed);
    }
    seen = me.pass.load(std::memory_order_acquire);
    if (quit_.load(std::memory_order_relaxed)) return;
    participate(w + 1, seen);
  }
}

bool WorkerPool::claim(int item, uint32_t pass) {
  const uint64_t bit = uint64_t(1) << item;
  uint64_t c = claims_.load(std::memory_order_relaxed);
  for (;;) {
    if (uint32_t(c >> 32) != pass || (c & bit) != 0) return false;
    if (claims_.compare_exchange_weak(c, c | bit, std::memory_order_acq_rel,
                                      std::memory_order_relaxed))
      return true;
  }
}

void WorkerPool::renderItem(int ch, uint32_t pass) {
  const uint32_t saved = _mm_getcsr();
  const uint32_t plain = masterCsr_.load(std::memory_order_relaxed);
  const uint32_t mode =
      ch == song_.masterChannel ? plain : channelCsr_.load(std::memory_order_relaxed);
  const ChannelSteps& steps = *steps_.load(std::memory_order_relaxed);
  auto setMode = [](uint32_t m) { _mm_setcsr(m | (_mm_getcsr() & kMxcsrFlags)); };
  const uint64_t start = __rdtsc();
  if (steps.before) {
    setMode(plain);
    steps.before(song_, ch, steps.context);
  }
  setMode(mode);
  renderChannel(song_, ch);
  if (steps.after) {
    setMode(plain);
    steps.after(song_, ch, steps.context);
  }
  const uint64_t end = __rdtsc();
  ticks_[ch] = end - start;
  ends_[ch] = end;
  setMode(saved);
  rendered_[ch].store(pass, std::memory_order_seq_cst);
  progress_.fetch_add(1, std::memory_order_seq_cst);
  if (renderWaiting_.load(std::memory_order_seq_cst) != 0) futexWake(progress_);
}

void WorkerPool::participate(int p, uint32_t pass) {
  const int n = items_;
  // Own share first, then whatever nobody has claimed, both heaviest first.
  const uint32_t mine = share_[p].load(std::memory_order_relaxed);
  for (int i = 0; i < n; ++i) {
    const int item = order_[i].load(std::memory_order_relaxed);
    if (((mine >> item) & 1u) != 0 && claim(item, pass)) renderItem(item, pass);
  }
  for (int i = 0; i < n; ++i) {
    const int item = order_[i].load(std::memory_order_relaxed);
    if (claim(item, pass)) renderItem(item, pass);
  }
}

void WorkerPool::plan() {
  const int n = items_;
  uint8_t order[kMaxChannels];
  uint64_t total = 0, heaviest = 0;
  lastEnd_ = 0;
  for (int ch = 0; ch < n; ++ch) {
    lastEnd_ = std::max(lastEnd_, ends_[ch]);
    workTicks_ += ticks_[ch];
  }
  for (int ch = 0; ch < n; ++ch) {
    // A channel's cost changes as notes come and go; the last renders weigh most.
    predicted_[ch] = predicted_[ch] - predicted_[ch] / 4 + ticks_[ch] / 4 + 1;
    order[ch] = uint8_t(ch);
    total += predicted_[ch];
    heaviest = std::max(heaviest, predicted_[ch]);
  }
  // Insertion sort, stable: a handful of channels, and nothing may allocate while rendering.
  for (int i = 1; i < n; ++i) {
    const uint8_t item = order[i];
    int j = i;
    for (; j > 0 && predicted_[order[j - 1]] < predicted_[item]; --j) order[j] = order[j - 1];
    order[j] = item;
  }
  for (int i = 0; i < n; ++i) order_[i].store(order[i], std::memory_order_relaxed);

  // What k threads would make of this Block (k = 1 .. kMostWanted), for the next contention
  // sample to choose how many spin: the channels dealt heaviest first, plus the render thread's
  // work between passes. Every eighth Block: the costs change slowly.
  if ((pass_ & 7) == 0) {
    const int most = std::min({allowed_, std::max(n, 1), kMostWanted});
    modelAlone_ += double(total + between_);
    for (int k = 1; k <= most; ++k)
      modelSpan_[k] +=
          double(k) * double(dealHeaviestFirst(order, predicted_, n, k, nullptr) + between_);
    for (int k = most + 1; k <= kMostWanted; ++k) modelSpan_[k] = 0.0;
  }
  // Each thread's share. A channel that moves to another thread finds its devices' state in
  // another processor's caches and renders markedly slower there, so the last deal stays while
  // it comes within an eighth of a new one.
  const int k = std::clamp(spinning_, 1, std::max(n, 1));
  uint32_t share[kMaxChannels];
  const uint64_t fresh = dealHeaviestFirst(order, predicted_, n, k, share);
  bool keep = k == dealtThreads_;
  if (keep) {
    uint64_t longest = 0;
    for (int t = 0; t < k; ++t) {
      uint64_t load = 0;
      for (int ch = 0; ch < n; ++ch)
        if ((dealt_[t] >> ch) & 1u) load += predicted_[ch];
      longest = std::max(longest, load);
    }
    keep = longest <= fresh + fresh / 8;
  }
  if (!keep) {
    std::copy(share, share + k, dealt_);
    dealtThreads_ = k;
  }
  for (int t = 0; t < k; ++t) share_[t].store(dealt_[t], std::memory_order_relaxed);
  participants_ = k;
}

void WorkerPool::releaseWorkers(uint32_t pass) {
  for (int p = 1; p < participants_; ++p) {
    Worker& w = *workers_[size_t(p - 1)];
    w.pass.store(pass, std::memory_order_seq_cst);
    if (w.sleeping.load(std::memory_order_seq_cst) != 0) futexWake(w.pass);
  }
}

void WorkerPool::giveUpThreads(int count, uint64_t now) {
  allowed_ = std::max(1, allowed_ - count);
  spinning_ = std::min(spinning_, allowed_);
  allowedAtomic_.store(spinning_, std::memory_order_relaxed);
  probeTicks_ =
      std::min(probeTicks_ * 2, uint64_t(std::chrono::nanoseconds(kLongestProbe).count()));
  lastChange_ = now;
}

void WorkerPool::sampleContention() {
  const uint64_t now =
      uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
                   .count());
  if (now < nextSample_) return;
  nextSample_ = now + uint64_t(std::chrono::nanoseconds(kSampleInterval).count());
  // Time the render thread and the workers that may spin spent waiting for a processor.
  uint64_t waited = 0;
  const uint64_t mine = processorWaitNs(0);
  waited += mine - std::min(mine, lastWait_);
  lastWait_ = mine;
  for (int w = 0; w < int(workers_.size()); ++w) {
    Worker& worker = *workers_[size_t(w)];
    const int tid = worker.tid.load(std::memory_order_relaxed);
    if (tid == 0) continue;
    if (w + 1 >= spinning_ && worker.sleeping.load(std::memory_order_relaxed) != 0) {
      worker.lastWait = 0;
      continue;
    }
    const uint64_t total = processorWaitNs(tid);
    if (worker.lastWait != 0) waited += total - std::min(total, worker.lastWait);
    worker.lastWait = total;
  }
  const uint64_t span = lastSampleTick_ == 0 ? 0 : now - lastSampleTick_;
  lastSampleTick_ = now;
  if (span == 0) {
    // The first sample only sets the counts; the next comes soon, while few threads spin.
    nextSample_ = now + uint64_t(std::chrono::nanoseconds(kFirstSample).count());
    return;
  }
  const double share = double(waited) / double(span);

  // Threads that spin cost their processors whether they render or wait, so a thread more pays
  // only while the threads stay busy: the most threads k for which the channels' work fills
  // kEfficiency of k times the Block's length. The model (planned each eighth Block) says how the
  // length falls with k; the interval's measured share of busy time at the current count corrects
  // it for what the model misses (caches, hand-offs, threads that start late).
  int want = spinning_;
  if (spinning_ >= 1 && spinning_ <= kMostWanted && modelSpan_[spinning_] > 0.0 &&
      blockTicks_ > 0) {
    const double measured = double(workTicks_) / (double(spinning_) * double(blockTicks_));
    const double modelled = modelAlone_ / modelSpan_[spinning_];
    const double correction = std::min(1.0, measured / modelled);
    want = 1;
    for (int k = 2; k <= kMostWanted && modelSpan_[k] > 0.0; ++k)
      if (correction * modelAlone_ / modelSpan_[k] >= kEfficiency) want = k;
  }

  // And no more than the free processors allow: when some of our threads waited for a
  // processor, give up as many threads as were waiting and wait longer before the next try; try
  // one more only when more are wanted.
  const int most = 1 + int(workers_.size());
  if (share > kWaitLimit && allowed_ > 1) {
    giveUpThreads(std::max(1, int(share + 0.5)), now);
  } else if (share <= kWaitLimit && want > allowed_ && allowed_ < most &&
             now - lastChange_ >= probeTicks_) {
    allowed_ += 1;
    lastChange_ = now;
  } else if (share <= kWaitLimit / 4 && now - lastChange_ >= 4 * probeTicks_) {
    probeTicks_ =
        std::max(probeTicks_ / 2, uint64_t(std::chrono::nanoseconds(kFirstProbe).count()));
    lastChange_ = now;
  }
  spinning_ = want;
  spinning_ = std::clamp(spinning_, 1, std::min(allowed_, kMostWanted));
  modelAlone_ = 0.0;
  for (double& span : modelSpan_) span = 0.0;
  workTicks_ = blockTicks_ = 0;
  allowedAtomic_.store(spinning_, std::memory_order_relaxed);
}

void WorkerPool::beginPass(const ChannelSteps& steps) {
  ++pass_;
  if (!workers_.empty()) {
    if (stalled_ && allowed_ > 1)
      giveUpThreads(1, uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                    Clock::now().time_since_epoch())
                                    .count()));
    stalled_ = false;
    sampleContention();
  }
  plan();
  const uint32_t mode = _mm_getcsr() & ~kMxcsrFlags;
  masterCsr_.store(mode, std::memory_order_relaxed);
  steps_.store(&steps, std::memory_order_relaxed);
  channelCsr_.store(mode | kFlushDenormals, std::memory_order_relaxed);
  // Bits of channels the song does not have count as claimed.
  const uint64_t absent = items_ >= 32 ? 0 : ~((uint64_t(1) << items_) - 1) & 0xffffffffu;
  const uint64_t now = __rdtsc();
  if (lastEnd_ != 0 && now > lastEnd_) between_ = between_ - between_ / 8 + (now - lastEnd_) / 8;
  if (passStart_ != 0 && now > passStart_) blockTicks_ += now - passStart_;
  passStart_ = now;
  claims_.store((uint64_t(pass_) << 32) | absent, std::memory_order_seq_cst);
  releaseWorkers(pass_);
  participate(0, pass_);
}

void WorkerPool::waitUntilRendered(int ch) {
  auto done = [&] { return rendered_[ch].load(std::memory_order_acquire) == pass_; };
  if (done()) return;
  // The other participants have processors of their own (or they would not take part), so a
  // short wait for them is cheaper spun than slept.
  if (participants_ > 1) {
    if (spinUntil(done, kRenderSpin)) return;
    // A channel far past any render's cost: its thread lost its processor. The next pass gives
    // up a thread at once rather than at the next sample.
    stalled_ = true;
  }
  while (!done()) {
    const uint32_t seen = progress_.load(std::memory_order_seq_cst);
    renderWaiting_.store(1, std::memory_order_seq_cst);
    if (rendered_[ch].load(std::memory_order_seq_cst) != pass_) futexWait(progress_, seen);
    renderWaiting_.store(0, std::memory_order_relaxed);
  }
}

}  // namespace fg
