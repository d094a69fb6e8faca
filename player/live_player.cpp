#include "player/live_player.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/facade/output.h"

namespace fg::player {
namespace {

// A jump can leave 32 dropped Blocks that the device has yet to skip; the other 32 slots take the
// new position meanwhile.
constexpr int kSlots = 2 * kQueueBlocks;
constexpr int kBytesPerFrameOut = 4;

void putSample(uint8_t* out, int16_t value) {
  const auto bits = uint16_t(value);
  // Low byte first whatever the machine's byte order: -2 is 0xfffe and goes out as fe, then ff.
  out[0] = uint8_t(bits & 0xff);
  out[1] = uint8_t(bits >> 8);
}

void raiseTo(std::atomic<float>& peak, float value) {
  float seen = peak.load(std::memory_order_relaxed);
  // A failed exchange reloads seen, so a reset by takePeaks in between leads to a new comparison.
  while (value > seen && !peak.compare_exchange_weak(seen, value, std::memory_order_relaxed)) {
  }
}

}  // namespace

namespace {

float peakOf(const float* block) {
  float peak = 0.0f;
  for (int i = 0; i < kStereoBlock; ++i) peak = std::max(peak, std::fabs(block[i]));
  return peak;
}

}  // namespace

void measurePeaks(const Engine& engine, const float* output, float (&peaks)[kMaxMeters]) {
  // The master channel and channels the engine lacks are passed over below, and a reused slot
  // still holds the peaks of an earlier Block.
  std::fill(std::begin(peaks), std::end(peaks), 0.0f);
  const int master = engine.masterChannel();
  for (int c = 0; c < engine.channelCount() && c < kMaxChannels; ++c)
    if (c != master) peaks[c] = peakOf(engine.channelContribution(c));
  peaks[kMaxMeters - 1] = peakOf(output);
}

LivePlayer::LivePlayer() : slots_(kSlots) {
  for (auto& p : peaks_) p.store(0.0f, std::memory_order_relaxed);
}

LivePlayer::~LivePlayer() {
  stop();
}

void LivePlayer::start(SongVersion song, const PlayRange& range, uint32_t muteMask) {
  // Everything here is written before the thread exists, so renderLoop reads it without the mutex.
  song_ = std::move(song);
  range_ = range;
  muteMask_.store(muteMask, std::memory_order_relaxed);
  thread_ = startRenderThread([this] { renderLoop(); });
}

void LivePlayer::stop() {
  {
    std::lock_guard lock(mutex_);
    // renderLoop tests quit_ and then clears interrupt_ under the same mutex, so the flag that
    // ends a running seek is not cleared before quit_ is seen.
    quit_ = true;
    interrupt_.store(true, std::memory_order_relaxed);
  }
  wake_.notify_one();
  // Not joinable after an earlier stop or without a start, so the destructor can call this again.
  if (thread_.joinable()) thread_.join();
}

void LivePlayer::jump(BlockIndex block) {
  {
    std::lock_guard lock(mutex_);
    request_.jump = block;
    interrupt_.store(true, std::memory_order_relaxed);
    // fetch_add returns the old count, so the third request carries 3. A jump that overwrites one
    // not yet taken carries the higher number, and jumpPending waits for that one.
    request_.jumpNumber = jumpsAsked_.fetch_add(1, std::memory_order_relaxed) + 1;
    jumpAsked_ = std::chrono::steady_clock::now();
    requested_ = true;
    anyRequest_.store(true, std::memory_order_release);
  }
  wake_.notify_one();
}

void LivePlayer::setMuteMask(uint32_t mask) {
  // Stored under the lock, as every request is: the render thread tests anyRequest_ under it
  // before it sleeps, so a store between that test and the sleep cannot slip past it and the
  // notify below cannot be lost. The notify itself comes after the lock is released, so the
  // woken thread does not wake into a lock still held.
  {
    std::lock_guard lock(mutex_);
    muteMask_.store(mask, std::memory_order_relaxed);
    anyRequest_.store(true, std::memory_order_release);
  }
  wake_.notify_one();
}

void LivePlayer::replace(SongVersion song, const PlayRange& range, BlockIndex block) {
  {
    std::lock_guard lock(mutex_);
    request_.replacement = std::move(song);
    request_.replacementRange = range;
    request_.replacementBlock = block;
    interrupt_.store(true, std::memory_order_relaxed);
    // An older jump was meant for the previous song. One asked for later joins this request and is
    // carried out after the replacement.
    request_.jump.reset();
    request_.jumpNumber = jumpsAsked_.fetch_add(1, std::memory_order_relaxed) + 1;
    jumpAsked_ = std::chrono::steady_clock::now();
    requested_ = true;
    anyRequest_.store(true, std::memory_order_release);
  }
  wake_.notify_one();
}

void LivePlayer::adopt(AdoptedVersion next) {
  {
    std::lock_guard lock(mutex_);
    request_.adoption = std::move(next);
    interrupt_.store(true, std::memory_order_relaxed);
    requested_ = true;
    anyRequest_.store(true, std::memory_order_release);
  }
  wake_.notify_one();
}

LivePlayer::FirstAdopted LivePlayer::firstAdoptedHeard() const {
  FirstAdopted f;
  f.number = firstAdoptedNumber_.load(std::memory_order_acquire);
  f.block = firstAdoptedBlock_.load(std::memory_order_relaxed);
  f.order = firstAdoptedOrder_.load(std::memory_order_relaxed);
  f.row = firstAdoptedRow_.load(std::memory_order_relaxed);
  return f;
}

AdoptReport LivePlayer::lastAdopt() const {
  std::lock_guard lock(mutex_);
  return adoptReport_;
}

void LivePlayer::provideEngine(SongVersion song) {
  {
    std::lock_guard lock(mutex_);
    request_.fresh = std::move(song);
    requested_ = true;
    anyRequest_.store(true, std::memory_order_release);
  }
  wake_.notify_one();
}

Heard LivePlayer::heard() const {
  Heard h;
  h.block = heardBlock_.load(std::memory_order_relaxed);
  h.order = heardOrder_.load(std::memory_order_relaxed);
  h.pattern = heardPattern_.load(std::memory_order_relaxed);
  h.row = heardRow_.load(std::memory_order_relaxed);
  h.time = heardTime_.load(std::memory_order_relaxed);
  h.jumps = heardJumps_.load(std::memory_order_relaxed);
  h.live = heardLive_.load(std::memory_order_relaxed);
  h.adopted = heardAdopted_.load(std::memory_order_relaxed);
  return h;
}

uint64_t LivePlayer::aheadOfDevice(uint64_t head) const {
  const uint64_t tail =
      std::max(tail_.load(std::memory_order_acquire), live_.load(std::memory_order_acquire));
  const uint64_t splice = splice_.load(std::memory_order_acquire);
  const uint64_t from = splice >> 8, to = from + (splice & 0xff);
  if (splice == 0 || tail >= to) return head > tail ? head - tail : 0;
  // The slots the device plays before the splice, and the new ones after it.
  const uint64_t before = tail < from ? from - tail : 0;
  const uint64_t skipped = tail > from ? tail - from : 0;
  return before + (head > to + skipped ? head - to - skipped : 0);
}

int LivePlayer::blocksQueued() const {
  return int(aheadOfDevice(head_.load(std::memory_order_acquire)));
}

bool LivePlayer::jumpPending() const {
  return heardJumps_.load(std::memory_order_relaxed) != jumpsAsked_.load(std::memory_order_relaxed);
}

void LivePlayer::takePeaks(float (&peaks)[kMaxMeters]) {
  for (int i = 0; i < kMaxMeters; ++i)
    peaks[i] = peaks_[i].exchange(0.0f, std::memory_order_relaxed);
}

BlockIndex LivePlayer::clampToRange(BlockIndex block) const {
  if (!range_.loop) return std::max<BlockIndex>(block, 0);
  // std::clamp needs a lower bound no higher than the upper one, hence the fallback. With from 10
  // and end 14, Block 20 becomes 13.
  const BlockIndex last = range_.end > range_.from ? range_.end - 1 : range_.from;
  return std::clamp(block, range_.from, last);
}

void LivePlayer::applyMutes(bool always) {
  const uint32_t mask = muteMask_.load(std::memory_order_relaxed);
  if (!always && mask == appliedMask_) return;
  Engine& engine = *song_.engine;
  const int channels = engine.loaded() ? engine.song().channelCount : 0;
  for (int c = 0; c < channels; ++c) engine.setChannelMuted(c, (mask >> c & 1u) != 0);
  if (song_.scout) song_.scout->setMuteMask(mask);
  if (mask != appliedMask_) {
    // The MasterChannel's state in them follows the old mutes: the range start is taken again
    // the next time the engine passes it, by way of the scout, which starts over as well.
    fromSnapshot_.reset();
    landing_.reset();
    for (Recent& r : recent_) r = Recent{};
  }
  appliedMask_ = mask;
}

bool LivePlayer::roomAhead() const {
  const uint64_t head = head_.load(std::memory_order_relaxed);
  const uint64_t tail = tail_.load(std::memory_order_acquire);
  // A jump's first Block is ready to go: what is queued is dropped before it.
  if (dropBeforeNext_ && scoutWait_ < 0 && pendingSeek_ < 0) return head - tail < uint64_t(kSlots);
  return head - tail < uint64_t(kSlots) && aheadOfDevice(head) < uint64_t(kQueueBlocks);
}

void LivePlayer::drop() {
  splice_.store(0, std::memory_order_release);
  for (Recent& r : recent_) r = Recent{};
  live_.store(head_.load(std::memory_order_relaxed), std::memory_order_release);
  rangeDone_.store(false, std::memory_order_release);
  if (range_.tail) range_.tail->restart();
}

bool LivePlayer::restoreBest(BlockIndex block) {
  // The latest saved state at or before the Block: the range's start, or the scout's snapshot
  // of the order position that holds it or of one before.
  std::shared_ptr<const EngineSnapshot> best;
  for (const auto& own : {fromSnapshot_, landing_})
    if (own && BlockIndex(own->block()) <= block && (!best || own->block() > best->block()))
      best = own;
  if (song_.scout && block < timeline_.passBlocks()) {
    for (int order = timeline_.positionAt(block).orderPosition; order >= 0; --order) {
      auto s = song_.scout->snapshotAt(order);
      if (!s) continue;
      if (BlockIndex(s->block()) <= block && (!best || s->block() > best->block())) best = s;
      break;
    }
  }
  if (!best) return false;
  // Rendering on from where the engine is can be shorter than from the snapshot, unless the
  // engine plays an adopted version: the snapshot is the new version's own state.
  if (exact_ && engineBlock_ <= block && engineBlock_ >= BlockIndex(best->block())) return true;
  if (!song_.engine->restoreSnapshot(*best)) return false;
  engineBlock_ = BlockIndex(best->block());
  exact_ = true;
  return true;
}

void LivePlayer::seek(BlockIndex block) {
  if (!restoreBest(block) && block < engineBlock_) {
    // Going back without a saved state before the Block: a fresh Engine, fast-forwarded (by
    // the controlling thread, off this one); the engine plays on untouched meanwhile.
    pendingSeek_ = block;
    pendingForJump_ = seekingForJump_;
    wantedBlock_.store(block, std::memory_order_relaxed);
    wantsEngine_.store(song_.version, std::memory_order_release);
    return;
  }
  // The rest of the way is rendered in steps: a newer jump or a stop ends it, and a snapshot
  // the scout makes meanwhile nearer the Block is taken.
  constexpr BlockIndex kStep = 64;
  constexpr BlockIndex kScoutLook = 8 * kStep;
  const bool rendered = block > engineBlock_;
  while (engineBlock_ < block) {
    if (interrupt_.load(std::memory_order_relaxed)) return;
    const BlockIndex n = std::min(kStep, block - engineBlock_);
    song_.engine->skipBlocks(n);
    engineBlock_ += n;
    if (engineBlock_ % kScoutLook < kStep) restoreBest(block);
  }
  if (rendered && exact_) landing_ = song_.engine->takeSnapshot();
}

void LivePlayer::seekForJump(BlockIndex block) {
  // Far beyond every saved state and ahead of the scout, which gets there sooner than this
  // thread could render its way: the old position plays on until the scout has it.
  constexpr BlockIndex kNear = 512;
  if (song_.scout && !song_.scout->finished() && !song_.scout->failed() &&
      block < timeline_.passBlocks()) {
    const int order = timeline_.positionAt(block).orderPosition;
    BlockIndex start = exact_ && engineBlock_ <= block ? engineBlock_ : -1;
    for (const auto& own : {fromSnapshot_, landing_, song_.scout->latestAtOrBefore(order)})
      if (own && BlockIndex(own->block()) <= block)
        start = std::max(start, BlockIndex(own->block()));
    if (start < 0 || block - start > kNear) {
      scoutWait_ = block;
      return;
    }
  }
  seekingForJump_ = true;
  seek(block);
  seekingForJump_ = false;
}

void LivePlayer::takeRequest(Request& request) {
  if (request.jumpNumber != 0) {
    if (request.jump)
      pendingJumpNumber_ = request.jumpNumber;
    else
      jumpsTaken_ = request.jumpNumber;
  }
  if (request.replacement) {
    song_ = std::move(*request.replacement);
    range_ = request.replacementRange;
    startVersion();
    exact_ = true;
    // The times through the loop go on counting across a new version.
    pendingSeek_ = -1;
    scoutWait_ = -1;
    dropBeforeNext_ = false;
    wantsEngine_.store(-1, std::memory_order_release);
    applyMutes(true);
    drop();
    jumpTimed_ = true;
    seek(clampToRange(request.replacementBlock));
  }
  if (request.fresh && pendingSeek_ >= 0 && request.fresh->version == song_.version) {
    request.fresh->scout = std::move(song_.scout);
    song_ = std::move(*request.fresh);
    startVersion();
    exact_ = true;
    wantsEngine_.store(-1, std::memory_order_release);
    applyMutes(true);
    const BlockIndex block = pendingSeek_;
    pendingSeek_ = -1;
    seek(block);
  }
  if (request.adoption) adoptNow(*request.adoption);
  if (request.jump) {
    // What is queued plays on until the new position's first Block is rendered.
    dropBeforeNext_ = true;
    scoutWait_ = -1;
    pendingSeek_ = -1;
    wantsEngine_.store(-1, std::memory_order_release);
    seekForJump(clampToRange(*request.jump));
  }
}

void LivePlayer::startVersion() {
  Engine& engine = *song_.engine;
  engineBlock_ = BlockIndex(engine.blocksRendered());
  timeline_ = engine.loaded() ? SongTimeline(engine.song()) : SongTimeline();
  engine.setEndAfterPasses(range_.endAfterPasses);
  fromSnapshot_.reset();
  landing_.reset();
  for (Recent& r : recent_) r = Recent{};
}

void LivePlayer::adoptNow(AdoptedVersion& next) {
  Engine& engine = *song_.engine;
  const uint64_t head = head_.load(std::memory_order_relaxed);
  const uint64_t tail =
      std::max(tail_.load(std::memory_order_acquire), live_.load(std::memory_order_relaxed));
  // The new version starts kSpliceLead Blocks ahead of the device: time enough to render the
  // way there again from a recent state, and the first new Blocks.
  const uint64_t from = tail + uint64_t(kSpliceLead);
  const uint64_t pending = splice_.load(std::memory_order_relaxed);
  bool requeue = false;
  if (from < head && (pending == 0 || tail >= (pending >> 8) + (pending & 0xff))) {
    // The latest kept state at or before the splice whose slots up to it are one straight run
    // of the song (no jump or loop start in between), so rendering it again gives those Blocks.
    const Recent* best = nullptr;
    for (const Recent& r : recent_)
      if (r.state && r.slot <= from && head - r.slot < uint64_t(kSlots) &&
          (!best || r.slot > best->slot))
        best = &r;
    bool straight = best != nullptr;
    for (uint64_t k = best ? best->slot : 0; straight && k < from; ++k) {
      const Heard& at = slots_[k % kSlots].at;
      straight = at.block == best->block + BlockIndex(k - best->slot) && at.time == best->time;
    }
    if (straight && engine.restoreSnapshot(*best->state)) {
      engine.skipBlocks(int64_t(from - best->slot));
      engineBlock_ = best->block + BlockIndex(from - best->slot);
      time_ = best->time;
      requeue = true;
    }
  }
  const AdoptResult result = engine.adopt(*next.adoption);
  // What the song gave up is freed by the controlling thread, which holds the adoption too.
  next.adoption.reset();
  song_.scout = std::move(next.scout);
  song_.version = next.version;
  range_ = next.range;
  timeline_ = std::move(next.timeline);
  engine.setEndAfterPasses(range_.endAfterPasses);
  if (result.adopted) {
    const SongClock& clock = engine.song().clock;
    engineBlock_ = BlockIndex(clock.passesDone) * timeline_.passBlocks() +
                   std::max<BlockIndex>(timeline_.blockOfRow(result.orderPosition, result.row), 0) +
                   clock.tick;
    exact_ = false;
    ++adoptedCount_;
  }
  // Old states: a restore would bring the old version's values back.
  fromSnapshot_.reset();
  landing_.reset();
  for (Recent& r : recent_) r = Recent{};
  pendingSeek_ = -1;
  wantsEngine_.store(-1, std::memory_order_release);
  // A jump still waiting is overtaken by the new version, which plays on from here.
  if (dropBeforeNext_) jumpsTaken_ = pendingJumpNumber_;
  scoutWait_ = -1;
  dropBeforeNext_ = false;
  applyMutes(true);
  if (range_.tail) range_.tail->restart();
  AdoptReport report;
  report.result = result;
  report.block = engineBlock_;
  report.requeued = requeue;
  if (requeue) {
    // The new Blocks go after what is queued; the device is sent there when it reaches the
    // splice, or at once as far past it as it already is. Armed only once the new render holds
    // more than one pull of the device past where it is.
    const uint64_t to = head;
    rangeDone_.store(false, std::memory_order_release);
    while (!rangeDone_.load(std::memory_order_relaxed) && pendingSeek_ < 0) {
      const uint64_t now = tail_.load(std::memory_order_acquire);
      const uint64_t past = now > from ? now - from : 0;
      const uint64_t at = head_.load(std::memory_order_relaxed);
      if (at - to > past + uint64_t(kSpliceLead) || at - now >= uint64_t(kSlots) - 1) break;
      renderOne();
    }
    splice_.store(from << 8 | (to - from), std::memory_order_release);
  }
  {
    std::lock_guard lock(mutex_);
    report.number = adoptReport_.number + 1;
    adoptReport_ = report;
  }
}

void LivePlayer::renderOne() {
  if (dropBeforeNext_ && scoutWait_ < 0 && pendingSeek_ < 0) {
    drop();
    dropBeforeNext_ = false;
    jumpsTaken_ = pendingJumpNumber_;
    jumpTimed_ = true;
  }
  Engine& engine = *song_.engine;
  const uint64_t head = head_.load(std::memory_order_relaxed);
  const SongClock& clock = engine.song().clock;
  // An adopted version becomes exact at the first order position the scout has reached for it.
  if (!exact_ && song_.scout && clock.tick == 0 && clock.row == 0 &&
      engineBlock_ < timeline_.passBlocks()) {
    auto s = song_.scout->snapshotAt(clock.orderPosition);
    if (s && BlockIndex(s->block()) == engineBlock_ && engine.restoreSnapshot(*s)) exact_ = true;
  }
  // Each time through a loop starts from this state, so each is the same render.
  if (range_.loop && exact_ && !fromSnapshot_ && engineBlock_ == range_.from)
    fromSnapshot_ = engine.takeSnapshot();
  if (keepRecent_ && head % kRecentEvery == 0) {
    Recent& r = recent_[(head / kRecentEvery) % kRecentStates];
    r.state = engine.takeSnapshot();
    r.slot = head;
    r.block = engineBlock_;
    r.time = time_;
  }
  Slot& slot = slots_[head % kSlots];
  slot.at.block = engineBlock_;
  slot.at.order = clock.orderPosition;
  slot.at.pattern = engine.song().orderList[clock.orderPosition];
  slot.at.row = clock.row;
  slot.at.time = time_;
  slot.at.jumps = jumpsTaken_;
  slot.at.live = !exact_;
  slot.at.adopted = adoptedCount_;
  const float* out = engine.renderBlock();
  measurePeaks(engine, out, slot.peaks);
  for (int i = 0; i < kStereoBlock; ++i) slot.pcm[i] = toPcm16(out[i]);
  ++engineBlock_;
  head_.store(head + 1, std::memory_order_release);
  if (jumpTimed_) {
    jumpTimed_ = false;
    lastJumpMicros_.store(std::chrono::duration_cast<std::chrono::microseconds>(
                              std::chrono::steady_clock::now() - jumpStart_)
                              .count(),
                          std::memory_order_relaxed);
    jumpsQueued_.fetch_add(1, std::memory_order_release);
  }
  endOfRange(out);
}

void LivePlayer::endOfRange(const float* block) {
  // Waiting for a fresh Engine to go back to the range's start: what plays meanwhile goes on.
  if (pendingSeek_ >= 0) return;
  const bool complete = range_.end >= 0
                            ? engineBlock_ >= range_.end
                            : range_.tail && range_.tail->rungOut(block, song_.engine->songEnded());
  if (!complete) return;
  if (range_.loop && (range_.times == 0 || time_ + 1 < range_.times)) {
    ++time_;
    if (range_.tail) range_.tail->restart();
    seek(range_.from);
    return;
  }
  rangeDone_.store(true, std::memory_order_release);
}

void LivePlayer::renderLoop() {
  startVersion();
  applyMutes(true);
  seek(range_.from);
  while (true) {
    Request request;
    {
      std::unique_lock lock(mutex_);
      const auto busy = [this] {
        return quit_ || requested_ || anyRequest_.load(std::memory_order_relaxed) ||
               ((pendingSeek_ < 0 || pendingForJump_) &&
                !rangeDone_.load(std::memory_order_relaxed) && roomAhead());
      };
      // The device frees room without telling: look again every 2 ms.
      wake_.wait_for(lock, std::chrono::milliseconds(2), busy);
      if (quit_) break;
      interrupt_.store(false, std::memory_order_relaxed);
      anyRequest_.store(false, std::memory_order_relaxed);
      if (requested_) {
        request = std::move(request_);
        request_ = Request{};
        requested_ = false;
        jumpStart_ = jumpAsked_;
      }
    }
    takeRequest(request);
    applyMutes(false);
    if (scoutWait_ >= 0) {
      const int order = timeline_.positionAt(scoutWait_).orderPosition;
      if (!song_.scout || song_.scout->finished() || song_.scout->failed() ||
          song_.scout->snapshotAt(order)) {
        const BlockIndex block = scoutWait_;
        scoutWait_ = -1;
        seekingForJump_ = true;
        seek(block);
        seekingForJump_ = false;
      }
    }
    while ((pendingSeek_ < 0 || pendingForJump_) && !rangeDone_.load(std::memory_order_relaxed) &&
           roomAhead() && !anyRequest_.load(std::memory_order_acquire) &&
           !interrupt_.load(std::memory_order_relaxed)) {
      renderOne();
    }
    if (!ready_.load(std::memory_order_relaxed) &&
        (!roomAhead() || rangeDone_.load(std::memory_order_relaxed))) {
      ready_.store(true, std::memory_order_release);
    }
  }
  song_.engine.reset();
}

void LivePlayer::pull(uint8_t* out, int len) noexcept {
  int frames = len / kBytesPerFrameOut;
  if (paused_.load(std::memory_order_relaxed) || !ready_.load(std::memory_order_acquire)) {
    std::memset(out, 0, size_t(len));
    return;
  }
  uint64_t tail = tail_.load(std::memory_order_relaxed);
  const uint64_t live = live_.load(std::memory_order_acquire);
  if (tail < live) {
    tail = live;
    slotOffset_ = 0;
  }
  while (frames > 0) {
    if (slotOffset_ == 0) {
      const uint64_t splice = splice_.load(std::memory_order_acquire);
      const uint64_t from = splice >> 8, by = splice & 0xff;
      if (splice != 0 && tail >= from && tail < from + by) tail += by;
    }
    if (tail == head_.load(std::memory_order_acquire)) break;
    const Slot& slot = slots_[tail % kSlots];
    if (slotOffset_ == 0) {
      heardBlock_.store(slot.at.block, std::memory_order_relaxed);
      heardOrder_.store(slot.at.order, std::memory_order_relaxed);
      heardPattern_.store(slot.at.pattern, std::memory_order_relaxed);
      heardRow_.store(slot.at.row, std::memory_order_relaxed);
      heardTime_.store(slot.at.time, std::memory_order_relaxed);
      heardJumps_.store(slot.at.jumps, std::memory_order_relaxed);
      heardLive_.store(slot.at.live, std::memory_order_relaxed);
      heardAdopted_.store(slot.at.adopted, std::memory_order_relaxed);
      if (slot.at.adopted != firstAdoptedNumber_.load(std::memory_order_relaxed)) {
        firstAdoptedBlock_.store(slot.at.block, std::memory_order_relaxed);
        firstAdoptedOrder_.store(slot.at.order, std::memory_order_relaxed);
        firstAdoptedRow_.store(slot.at.row, std::memory_order_relaxed);
        firstAdoptedNumber_.store(slot.at.adopted, std::memory_order_release);
      }
      for (int i = 0; i < kMaxMeters; ++i) raiseTo(peaks_[i], slot.peaks[i]);
    }
    const int n = std::min(frames, kBlockFrames - slotOffset_);
    for (int f = 0; f < n; ++f) {
      putSample(out, slot.pcm[2 * (slotOffset_ + f)]);
      putSample(out + 2, slot.pcm[2 * (slotOffset_ + f) + 1]);
      out += kBytesPerFrameOut;
    }
    slotOffset_ += n;
    frames -= n;
    if (slotOffset_ == kBlockFrames) {
      slotOffset_ = 0;
      ++tail;
    }
  }
  tail_.store(tail, std::memory_order_release);
  const bool done = rangeDone_.load(std::memory_order_acquire) && slotOffset_ == 0 &&
                    tail == head_.load(std::memory_order_acquire);
  if (done) playedOut_.store(true, std::memory_order_release);
  if (frames > 0) {
    std::memset(out, 0, size_t(frames) * kBytesPerFrameOut);
    if (!done) underrunFrames_.fetch_add(frames, std::memory_order_relaxed);
  }
}

}  // namespace fg::player
