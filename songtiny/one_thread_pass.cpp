// songtiny's WorkerPool: the pool's interface without workers. The render thread renders every
// channel of a pass itself, in channel order, in the modes the pool renders them in (ordinary
// channels with denormal results flushed to zero, the MasterChannel and the sequencer's steps
// without), so the output is the pool's to the bit, with none of the threads, futexes and
// scheduling that a single thread does not need.

#include <x86intrin.h>

#include <algorithm>

#include "engine/graph/evaluate.h"
#include "engine/model/song.h"
#include "engine/render/block_renderer.h"
#include "engine/render/worker_pool.h"

namespace fg {
namespace {

constexpr uint32_t kFlushDenormals = 0x8040;
constexpr uint32_t kMxcsrFlags = 0x3f;  // the sticky exception flags, not part of the mode

void setMode(uint32_t mode) {
  _mm_setcsr(mode | (_mm_getcsr() & kMxcsrFlags));
}

}  // namespace

struct WorkerPool::Worker {};

WorkerPool::WorkerPool(Song& song, int) : song_(song) {
  items_ = std::clamp(int(song.channelCount), 0, kMaxChannels);
  for (int ch = 0; ch < items_; ++ch) {
    Patch& patch = song.channels[ch].patch;
    for (auto& d : patch.devices)
      if (d->unit && d->unit->ready) d->unit->ready(*d);
    bindControllers(patch);
  }
}

WorkerPool::~WorkerPool() = default;

void WorkerPool::beginPass(const ChannelSteps& steps) {
  const uint32_t saved = _mm_getcsr();
  const uint32_t plain = saved & ~kMxcsrFlags;
  for (int ch = 0; ch < items_; ++ch) {
    if (steps.before) {
      setMode(plain);
      steps.before(song_, ch, steps.context);
    }
    setMode(ch == song_.masterChannel ? plain : plain | kFlushDenormals);
    renderChannel(song_, ch);
    if (steps.after) {
      setMode(plain);
      steps.after(song_, ch, steps.context);
    }
  }
  setMode(saved);
}

void WorkerPool::waitUntilRendered(int) {}

}  // namespace fg
