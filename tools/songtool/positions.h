#pragma once
// Song positions as people write them on the command line, and the options that choose what
// part of a song is rendered or played and which channels are heard (render and play share
// them).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/sequencer/song_timeline.h"

namespace CLI {
class App;
class Option_group;
}  // namespace CLI

namespace songtool {

struct Position {
  enum class Kind { order, orderRow, time, passEnd };
  Kind kind = Kind::order;
  int order = 0;             // order position (0-based, as songtool info counts them)
  int row = 0;               // with Kind::orderRow
  double seconds = 0.0;      // with Kind::time, for messages
  int64_t microseconds = 0;  // with Kind::time, exact
};

// "12" order position 12; "12:32" its row 32; "1:59.6", "95s", "95.5", "1:05s" a time (minutes
// and seconds, or seconds; a time has a decimal point, an "s", or both); "end" the end of the
// pass (one pass without its tail). On failure the reason is in `why` (one phrase, for
// "--from: ...").
std::optional<Position> parsePosition(std::string_view text, std::string* why = nullptr);

// A duration in seconds: "2", "2s", "0.5", "1:30" (minutes and seconds). Microseconds.
std::optional<int64_t> parseDuration(std::string_view text, std::string* why = nullptr);

// The first Block of the position in the song's first pass (the Block after it for the end of
// the pass); -1 when the song has no such order position or row. A time is the Block that holds it
// (44100 / 150 = 294 Blocks a second); it may lie beyond the pass.
fg::BlockIndex blockOf(const fg::SongTimeline& timeline, const Position& position);

// Blocks of a duration: as many as cover it (at least 1).
fg::BlockIndex blocksOf(int64_t microseconds);

// A whole number of at most 12 digits.
std::optional<long long> parseCount(std::string_view s);

// The options that pick the part of a song and its channels:
//   --from POS  --to POS  --blocks N  --seconds S  --passes N  --solo CH,...  --mute CH,...
struct RangeOptions {
  std::optional<Position> from;
  std::optional<Position> to;
  std::optional<long long> blocks;
  std::optional<int64_t> seconds;  // microseconds
  std::optional<int> passes;
  std::vector<std::string> solo;  // channel names or numbers, as given
  std::vector<std::string> mute;
};

// Declares the options above on a command as one group bound to `options`: a bad value is
// refused in one line (the option and why) as the command line is read. --to, --blocks and
// --seconds exclude each other, and --passes excludes them too where `passesIsALength` (play's
// --loop gives --passes another meaning, so resolveRange checks it there).
CLI::Option_group* addRangeOptions(CLI::App& app, RangeOptions& options, bool passesIsALength);

// A channel by name (from the source, case as written) or number.
struct ChannelNames {
  std::vector<std::string> names;  // index = channel number; may be empty
  int channelCount = 0;
  int masterChannel = -1;
};
std::optional<int> findChannel(const ChannelNames& channels, std::string_view name);

// What the options come to for one song.
struct RenderRange {
  fg::BlockIndex start = 0;    // the first Block written
  fg::BlockIndex length = -1;  // Blocks written; -1: until the song ends and has rung out
  int endAfterPasses = 0;      // for Engine::setEndAfterPasses
  uint32_t mutes = 0;          // a bit per channel left out of the mix
};

// Resolves the options against the song. --blocks, --seconds, --to and --passes exclude each
// other; without any of them the song plays one pass and rings out. False with a one-line
// reason (an unknown channel, a position the song does not have, --to before --from).
bool resolveRange(const RangeOptions& options, const fg::SongTimeline& timeline,
                  const ChannelNames& channels, RenderRange& range, std::string& error);

// The tail after a song's end: until the output has been silent for a second (every sample
// rounds to 0 in 16 bits), at most 30 seconds.
constexpr fg::BlockIndex kSilentTailBlocks = 294;
constexpr fg::BlockIndex kMaxTailBlocks = 30 * 294;
bool silentBlock(const float* block);

}  // namespace songtool

namespace songtool {

// Follows a render of a range Block by Block and says when it is complete.
class RangeEnd {
 public:
  explicit RangeEnd(const RenderRange& range) : length_(range.length) {}
  // Call after each Block written, with the Block and Engine::songEnded().
  bool reached(const float* block, bool songEnded);
  fg::BlockIndex written() const { return written_; }

 private:
  fg::BlockIndex length_;
  fg::BlockIndex written_ = 0;
  fg::BlockIndex silentRun_ = 0;
  fg::BlockIndex afterEnd_ = 0;
};

}  // namespace songtool
