#pragma once
// The interactive player: a render thread keeps a short queue of rendered Blocks filled ahead
// of the audio device, and the device's own thread pulls frames from it. Jumps, mutes and a new
// version of the song are requests from the controlling thread that the render thread carries
// out between Blocks; what the device has not played yet of the old position is dropped, so a
// jump is heard as soon as the first Block of the new position is rendered.
//
// The render thread counts the song's Blocks from its start: Block b is what `renderBlock`
// returns the (b+1)-th time on a freshly loaded Engine, so the stream from Block b on is what a
// render from Block b writes (with the same mutes).

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "engine/facade/engine.h"
#include "engine/facade/scout.h"
#include "engine/model/block.h"
#include "player/sdl_output.h"

namespace fg::player {

constexpr int kMaxMeters = kMaxChannels + 1;  // every channel and the output
// The render thread stays this many Blocks ahead of the device (109 ms); a mute is heard after
// about that, and a jump drops it.
constexpr int kQueueBlocks = 32;
// An adopted version starts this many Blocks past the one the device plays: more than an audio
// callback takes at once (kPullFrames), so the device has not reached it when it is ready.
constexpr int kSpliceLead = kPullFrames / kBlockFrames + 2;

// Says when a song that ends has rung out (the rule its render follows): fed every Block after
// the start of the range, with whether the song has ended.
class TailRule {
 public:
  virtual ~TailRule() = default;
  virtual void restart() = 0;
  virtual bool rungOut(const float* block, bool songEnded) = 0;
};

// Which Blocks to play: from `from` up to `end`, or, with end -1, until the song has ended
// after endAfterPasses passes and rung out; then, when looping, the same again from `from`.
struct PlayRange {
  BlockIndex from = 0;
  BlockIndex end = -1;
  int endAfterPasses = 0;
  std::shared_ptr<TailRule> tail;  // with end -1
  bool loop = false;
  int times = 1;  // times through the range when looping; 0 until stopped
};

// What the device plays now.
struct Heard {
  BlockIndex block = -1;  // the song Block being played; -1 before the first
  int order = 0;
  int pattern = 0;
  int row = 0;
  int time = 0;        // which time through a looped range, from 0
  uint32_t jumps = 0;  // the jumps (and new versions) asked for before this Block was queued
  // The state is a new version's data on the old history (an adopted edit), not yet the new
  // version's own render; false once a snapshot of the new version or a fresh Engine of it is
  // taken (a jump, the loop's start, an order position the scout has reached).
  bool live = false;
  uint32_t adopted = 0;  // the new versions adopted before this Block was queued
};

// The song the render thread plays: an Engine loaded on the controlling thread (loading runs in
// round toward zero there), at its first Block, and the scout that keeps snapshots of the same
// image for jumps (may be null: jumps back then load the song again).
struct SongVersion {
  std::unique_ptr<Engine> engine;
  std::shared_ptr<Scout> scout;
  int version = 0;  // counts the reloads, for the status
};

// A new version for the Engine that plays to adopt (engine/facade/adopt.h): the adoption,
// prepared on the controlling thread, with what the player needs of the new version.
struct AdoptedVersion {
  std::shared_ptr<Adoption> adoption;
  std::shared_ptr<Scout> scout;  // of the new version (may be null)
  SongTimeline timeline;         // of the new version
  PlayRange range;
  int version = 0;
};

// What the render thread made of the last adoption.
struct AdoptReport {
  uint32_t number = 0;  // adoptions taken so far
  AdoptResult result;
  BlockIndex block = -1;  // the first Block of the new version in the stream
  // The Blocks queued ahead of the device were rendered again from the splice on (false: the
  // queue plays out first, as when a splice is still pending).
  bool requeued = false;
};

class LivePlayer final : public PullSource {
 public:
  LivePlayer();
  ~LivePlayer() override;
  LivePlayer(const LivePlayer&) = delete;
  LivePlayer& operator=(const LivePlayer&) = delete;

  // Starts the render thread on the song, at range.from with the mutes of mask (bit c mutes
  // channel c). May throw std::system_error when the thread cannot be started.
  void start(SongVersion song, const PlayRange& range, uint32_t muteMask);

  // Requests, all from the controlling thread. A jump to a Block is clamped into the range
  // when looping and drops what is queued.
  void jump(BlockIndex block);
  void setMuteMask(uint32_t mask);
  uint32_t muteMask() const { return muteMask_.load(std::memory_order_relaxed); }
  void setPaused(bool paused) { paused_.store(paused, std::memory_order_relaxed); }
  bool paused() const { return paused_.load(std::memory_order_relaxed); }
  // A new version of the song, to play from block on in its own range.
  void replace(SongVersion song, const PlayRange& range, BlockIndex block);
  // A new version taken by the Engine that plays, at the position it has (adopt.h): what the
  // device has not played yet is rendered again from a few Blocks ahead of it, so the edit is
  // heard within a few milliseconds and nothing is skipped or silent. The adoption is freed by
  // the caller (hold it until lastAdopt().number counts it).
  void adopt(AdoptedVersion next);
  AdoptReport lastAdopt() const;
  // The first Block of the last adopted version that the device has started to play (where the
  // edit is heard from), with the adoption's number (0 before any).
  struct FirstAdopted {
    uint32_t number = 0;
    BlockIndex block = -1;
    int order = 0, row = 0;
  };
  FirstAdopted firstAdoptedHeard() const;
  // Keeps a snapshot every few Blocks of what is queued, so that an adopt can render the queue
  // again (--watch). Before start.
  void keepRecentStates(bool keep) { keepRecent_ = keep; }

  // The render thread cannot go back without a fresh Engine of the song: it asks for one here
  // (the version it plays), and the controlling thread loads one and hands it over with
  // provideEngine. -1 while none is wanted.
  int wantsEngine() const { return wantsEngine_.load(std::memory_order_acquire); }
  // The Block the render thread goes to with that Engine: one already rendered up to there (its
  // blocksRendered) is taken as it is, so the way there can be rendered off the render thread
  // while the old position plays on.
  BlockIndex wantedBlock() const { return wantedBlock_.load(std::memory_order_acquire); }
  void provideEngine(SongVersion song);

  // True once the queue holds its head start (the device can start), and once everything of a
  // range that ends has been pulled.
  bool ready() const { return ready_.load(std::memory_order_acquire); }
  bool playedOut() const { return playedOut_.load(std::memory_order_acquire); }

  Heard heard() const;
  // Blocks in the queue that the device has not started yet (those of the position in force).
  int blocksQueued() const;
  // True from a jump's request until the device plays the first Block of its position (the
  // position heard is still the old one meanwhile).
  bool jumpPending() const;
  // The peak of |sample| for every channel (index = channel) and, last, the output, since the
  // previous call. Channels that the Engine does not report stay 0.
  void takePeaks(float (&peaks)[kMaxMeters]);
  // Frames the device asked for that were not rendered in time (after the head start).
  long long underrunFrames() const { return underrunFrames_.load(std::memory_order_relaxed); }
  // From the last jump's request to the first Block of its position in the queue, in
  // microseconds; -1 before the first jump.
  long long lastJumpMicros() const { return lastJumpMicros_.load(std::memory_order_relaxed); }
  // How many jumps (and new versions) have had the first Block of their position queued: what
  // tells that a jump is ready, where two jumps may take the same number of microseconds.
  uint32_t jumpsQueued() const { return jumpsQueued_.load(std::memory_order_acquire); }

  // Stops the render thread (also done by the destructor).
  void stop();

  // The device's side: copies the next frames out of the queue, silence while paused or empty.
  // A pull of 0 bytes only looks whether everything has been played.
  void pull(uint8_t* out, int len) noexcept override;

 private:
  struct Slot {
    int16_t pcm[kStereoBlock];
    float peaks[kMaxMeters];
    Heard at;
  };

  struct Request {
    std::optional<AdoptedVersion> adoption;
    std::optional<BlockIndex> jump;
    uint32_t jumpNumber = 0;
    std::optional<SongVersion> replacement;
    PlayRange replacementRange;
    BlockIndex replacementBlock = 0;
    std::optional<SongVersion> fresh;
  };

  void renderLoop();
  void takeRequest(Request& request);
  void seek(BlockIndex block);
  void seekForJump(BlockIndex block);
  void drop();
  bool roomAhead() const;
  void startVersion();
  bool restoreBest(BlockIndex block);
  void renderOne();
  void adoptNow(AdoptedVersion& next);
  uint64_t aheadOfDevice(uint64_t head) const;
  void endOfRange(const float* block);
  void applyMutes(bool always);
  BlockIndex clampToRange(BlockIndex block) const;

  // Render thread only.
  SongVersion song_;
  PlayRange range_;
  SongTimeline timeline_;
  BlockIndex engineBlock_ = 0;  // the Block the engine renders next
  int time_ = 0;
  std::shared_ptr<const EngineSnapshot> fromSnapshot_;  // the state at range_.from, for loops
  // The state where the last seek that rendered its way landed, for a jump there again before
  // the scout has come so far.
  std::shared_ptr<const EngineSnapshot> landing_;
  uint32_t jumpsTaken_ = 0;
  uint32_t appliedMask_ = 0;
  BlockIndex pendingSeek_ = -1;  // waiting for a fresh Engine to go back to this Block
  // A jump to this Block waits for the scout to reach its order position; the old position
  // plays on meanwhile.
  BlockIndex scoutWait_ = -1;
  // A jump's first Block drops what is queued before it (until then the queue plays on).
  bool dropBeforeNext_ = false;
  // The pending fresh Engine is for a jump: the old position plays on meanwhile (for the loop's
  // start nothing is rendered until it comes, so nothing beyond the range is heard).
  bool pendingForJump_ = false;
  bool seekingForJump_ = false;
  uint32_t pendingJumpNumber_ = 0;
  // The state is the version's own render (see Heard.live).
  bool exact_ = true;
  uint32_t adoptedCount_ = 0;
  // Every kRecentEvery-th queue slot's state before it was rendered, for an adopt.
  struct Recent {
    uint64_t slot = 0;
    BlockIndex block = 0;
    int time = 0;
    std::shared_ptr<const EngineSnapshot> state;
  };
  static constexpr int kRecentStates = 6;
  static constexpr uint64_t kRecentEvery = 8;
  Recent recent_[kRecentStates];
  bool keepRecent_ = false;

  // The queue, twice as long as the render thread runs ahead: the render thread writes at
  // head_, the device reads at tail_. A jump moves live_ to head_: the device skips what lies
  // before it, and the render thread has room for the new position at once.
  std::vector<Slot> slots_;
  std::atomic<uint64_t> head_{0};
  std::atomic<uint64_t> tail_{0};
  std::atomic<uint64_t> live_{0};
  // A splice: when the device reaches slot f (the high bits), it goes on at slot f + d (the low
  // 8 bits), where the render of an adopted version starts; 0 for none. A device already past
  // f goes as far past f + d.
  std::atomic<uint64_t> splice_{0};
  int slotOffset_ = 0;  // device thread: frames of the slot at tail_ already played

  // Heard position, written by the device thread.
  std::atomic<BlockIndex> heardBlock_{-1};
  std::atomic<int> heardOrder_{0}, heardPattern_{0}, heardRow_{0}, heardTime_{0};
  std::atomic<uint32_t> heardJumps_{0};
  std::atomic<bool> heardLive_{false};
  std::atomic<uint32_t> heardAdopted_{0};
  // The first slot of each adopted version that the device plays: its number is published last.
  std::atomic<BlockIndex> firstAdoptedBlock_{-1};
  std::atomic<int> firstAdoptedOrder_{0}, firstAdoptedRow_{0};
  std::atomic<uint32_t> firstAdoptedNumber_{0};
  std::atomic<uint32_t> jumpsAsked_{0};
  std::atomic<float> peaks_[kMaxMeters];
  std::atomic<long long> underrunFrames_{0};

  std::atomic<uint32_t> muteMask_{0};
  std::atomic<bool> paused_{false};
  std::atomic<bool> ready_{false};
  std::atomic<bool> rangeDone_{false};  // the render thread has queued the range's last Block
  std::atomic<bool> playedOut_{false};
  std::atomic<int> wantsEngine_{-1};
  std::atomic<BlockIndex> wantedBlock_{-1};

  // Jump latency: when the last jump was asked for, and how long until the first Block of the
  // new position was queued (microseconds; -1 until a jump has been made).
  std::chrono::steady_clock::time_point jumpAsked_;  // guarded by mutex_
  bool jumpTimed_ = false;                           // render thread
  std::chrono::steady_clock::time_point jumpStart_;  // render thread
  std::atomic<long long> lastJumpMicros_{-1};
  std::atomic<uint32_t> jumpsQueued_{0};

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  AdoptReport adoptReport_;              // guarded by mutex_
  Request request_;                      // guarded by mutex_
  bool requested_ = false;               // guarded by mutex_
  bool quit_ = false;                    // guarded by mutex_
  std::atomic<bool> anyRequest_{false};  // requested_, read between Blocks without the lock
  std::atomic<bool> interrupt_{false};   // a jump, a new version or a stop ends a seek
  std::thread thread_;
};

// The level meters' reading of a rendered Block: the peak of |sample| of each channel's share
// of the channel sum and of the output block.
void measurePeaks(const Engine& engine, const float* output, float (&peaks)[kMaxMeters]);

}  // namespace fg::player
