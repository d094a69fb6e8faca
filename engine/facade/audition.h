#pragma once
// One channel's Patch heard on its own: notes struck together at the first Block and released
// after a while, without a pattern. What it renders is the channel's own contribution to the
// channel sum (its voices times its volume), as a pre-master stem has it:
//   - the MasterChannel is left out: what it does depends on the whole mix (its compressor's
//     keys, its levels), so with one channel it would not sound as in the song anyway;
//   - the channel's lanes hold the values they have at the song's start (order position 0,
//     row 0), and no pattern cell, command or Phrase reaches it: the notes strike its voices
//     directly, one note column each;
//   - its sends are dropped, and every send bus reads silence;
//   - the header's speed and rows per beat stay, so tempo-synced devices run as in the song.
//
//   fg::Audition audition;
//   audition.load(image, {channel, {49, 53, 56}, holdBlocks, releaseBlocks});  // main thread
//   // on a thread from startRenderThread:
//   while (!audition.finished()) consume(audition.renderBlock());

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "engine/facade/engine.h"

namespace fg {

struct AuditionSpec {
  int channel = 0;              // an ordinary channel of the song
  std::vector<int> notes;       // note numbers 1..120 (49 = C-4), at most 8
  int64_t holdBlocks = 588;     // Blocks before the release (2 s)
  int64_t releaseBlocks = 294;  // Blocks rendered after it (1 s)
};

class Audition {
 public:
  // Loads the channel's Patch (main thread, round toward zero, like Engine::load). A channel
  // that is not an ordinary channel of the song, or notes out of range, give a malformed result.
  LoadResult load(const SongImage& song, const AuditionSpec& spec, const LoadOptions& options = {});

  // The next Block (300 floats, interleaved left, right); on a rendering thread. The notes strike
  // in the first Block and are released at Block holdBlocks.
  const float* renderBlock();
  int64_t blocks() const { return spec_.holdBlocks + spec_.releaseBlocks; }
  int64_t rendered() const { return rendered_; }
  bool finished() const { return rendered_ >= blocks(); }
  void stop() { engine_.stop(); }

 private:
  Engine engine_;
  AuditionSpec spec_;
  int64_t rendered_ = 0;
};

}  // namespace fg
