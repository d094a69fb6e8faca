#pragma once
// The engine as the programs and tools use it: the start-up that every program runs once, and
// an Engine that loads one song and renders it Block by Block.
//
//   int main() {
//     fg::prepareEngine();                      // first line: round toward zero, shared tables
//     fg::Engine engine;
//     if (!engine.load(bytes).ok()) return 1;  // the result names what failed
//     std::thread t = fg::startRenderThread([&] {
//       for (...) consume(engine.renderBlock());
//       engine.stop();
//     });
//     t.join();
//   }

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <thread>

#include "engine/facade/adopt.h"
#include "engine/facade/load_estimate.h"
#include "engine/facade/loader.h"
#include "engine/facade/snapshot.h"
#include "engine/graph/engine_stop.h"
#include "engine/model/song.h"
#include "engine/sequencer/song_timeline.h"

namespace fg {

class WorkerPool;

// The start-up of every program that plays songs, on the main thread before anything else of
// the engine: switches the calling thread to round toward zero, which loading, every reset and
// the sampler pre-renders rely on, and builds the shared read-only signals and tables (once per
// process; a second call only sets the rounding mode).
void prepareEngine();

// Starts a thread that renders: it switches to round to nearest before running `body`, since a
// new thread inherits the main thread's round-toward-zero.
std::thread startRenderThread(std::function<void()> body);

struct LoadOptions {
  LoadOptions(int threads = -1, const LoadLimits& loadLimits = {})
      : workerThreads(threads), limits(loadLimits) {}

  // Worker threads besides the thread that calls renderBlock, which renders too. -1 (the
  // default) sizes the pool to the processors the process may use; 0 renders every channel on
  // the calling thread. The output is the same with any count.
  int workerThreads;
  // Limits on the load estimate (load_estimate.h): an image above them is refused before
  // anything is allocated. None by default; songtool sets its own.
  LoadLimits limits;
  // true: a device that stops the engine (engine_stop.h) does not end the process; the Engine
  // marks the stop, renders nothing more, and says so through stopped(). For hosts that must
  // keep running (the C library). false (the default): the handler or the exit status.
  bool marksStops = false;
};

class Engine {
 public:
  Engine();
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // Loads a song on the main thread (round toward zero) and starts the workers. An Engine loads
  // one song in its life. An image above the limits is refused; when memory runs out part way
  // the result names the channel and device being built, and the Engine holds no song (what
  // was made is freed, and renderBlock renders silence).
  LoadResult load(std::span<const uint8_t> bytes, const LoadOptions& options = {});
  LoadResult load(const SongImage& image, const LoadOptions& options = {});

  // Renders the next Block and returns its 300 floats, interleaved left, right, not clamped.
  // One rendering thread at a time; nothing is rendered before a song is loaded (all zeros).
  // After a marked stop (LoadOptions.marksStops) the Block that reached it and every later one
  // are silence and not counted: look at stopped() after each.
  const float* renderBlock();

  // A device stopped the engine in a song loaded with LoadOptions.marksStops; the song renders
  // nothing more. The report names the channel and device, as findEngineStops does.
  bool stopped() const { return song_ && song_->stopMark.reached(); }
  EngineStop engineStop() const;

  // Blocks rendered since the load; a restore sets it to the snapshot's.
  uint64_t blocksRendered() const { return rendered_; }

  // The song's state between two Blocks. Restored into this Engine or another one loaded from
  // the same image, rendering goes on bit for bit as it goes on from here. Call it on the thread
  // that renders, or while nothing renders. Null when no song is loaded or memory runs out.
  std::shared_ptr<const EngineSnapshot> takeSnapshot() const;
  // Puts the song into a snapshot's state, to render on from there; false, with nothing changed,
  // when the snapshot is of another song. Settings that are not the song's state (the worker
  // threads) stay as they are. Allocates nothing; on the thread that renders, between Blocks,
  // or while nothing renders.
  bool restoreSnapshot(const EngineSnapshot& snapshot) noexcept;

  // Takes a new version of the song (adopt.h) between two Blocks, keeping the song's state
  // wherever its structure allows; the next Block is the first of the new version. On the
  // thread that renders, or while nothing renders. Allocates and frees nothing: what the song
  // gives up stays in the adoption, which the caller destroys off the render thread. Not
  // adopted (nothing changed) for an adoption that is not possible, was taken already, or is
  // for a song of another channel count. Snapshots taken before it are of the old version.
  AdoptResult adopt(Adoption& adoption) noexcept;

  // Renders n Blocks and throws their output away: the way to a later point of the song, whose
  // state depends on everything before it.
  void skipBlocks(int64_t n);

  // Ends the worker threads once the last Block is rendered; renderBlock may not be called
  // afterwards. The destructor does it too.
  void stop();

  // Channels as the song has them, and the MasterChannel's index (-1 without a song).
  int channelCount() const;
  int masterChannel() const;

  // Leaves an ordinary channel out of the channel sum from the next Block on, or puts it back.
  // The channel is rendered all the same: its sends, its keys into other channels' compressors
  // and its state go on as in the full song, so putting it back mid-song is seamless. The
  // MasterChannel and channels the song does not have cannot be muted (the call does nothing).
  // May be called from any thread.
  void setChannelMuted(int channel, bool muted);
  bool channelMuted(int channel) const;

  // What the channel added to the channel sum in the last rendered Block (or would have added,
  // when muted): 300 floats, interleaved left, right. The MasterChannel adds nothing (silence).
  // Valid until the next renderBlock. The unmuted channels' contributions, added in channel
  // order from +0.0 as float sums, are exactly the channel sum the MasterChannel receives.
  const float* channelContribution(int channel) const;
  // The MasterChannel's input for the next Block: the last Block's channel sum times the
  // MasterChannel's volume.
  const float* masterInput() const;

  // 0 (the default): the song loops for ever, as the programs play it. n > 0: after n passes
  // through the OrderList the song ends: its clock stops, no more rows, lanes or Phrase steps
  // apply, and what still sounds rings out (voices held keep their note). Set before rendering.
  void setEndAfterPasses(int passes);
  bool songEnded() const { return song_ && song_->clock.ended; }

  // The song; after a failed load there may be none, so look at loaded() first.
  Song& song() { return *song_; }
  const Song& song() const { return *song_; }
  bool loaded() const { return song_ && song_->loaded; }

 private:
  std::unique_ptr<Song> song_;  // far too large for a stack
  std::unique_ptr<WorkerPool> workers_;
  uint64_t rendered_ = 0;
  std::atomic<uint32_t> mutes_{0};  // copied into the song before each Block
};

}  // namespace fg
