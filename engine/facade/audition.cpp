#include "engine/facade/audition.h"

#include "engine/devices/output_pair.h"
#include "engine/sequencer/pattern_events.h"

namespace fg {
namespace {

constexpr uint8_t kNoLane = 255;  // a lane's ControllerId that drives nothing

// The song cut down to the channel (as channel 0) and a MasterChannel without devices: the
// OrderList, pattern lengths and the channel's command cells stay, so the channel's LaneTable is
// the song's; its note cells are emptied.
SongImage auditionImage(const SongImage& song, const AuditionSpec& spec) {
  SongImage image;
  image.speed = song.speed;
  image.rowsPerBeat = song.rowsPerBeat;
  image.masterChannel = 1;
  image.orderList = song.orderList;
  image.patternLengths = song.patternLengths;
  image.phrases = song.phrases;
  ImageChannel channel = song.channels[size_t(spec.channel)];
  channel.noteColumnCount = uint8_t(spec.notes.size());
  image.channels.push_back(std::move(channel));
  ImageChannel master;
  master.volume = 255;
  image.channels.push_back(std::move(master));
  image.cells.resize(2);
  image.cells[0] = song.cells[size_t(spec.channel)];
  image.cells[1].resize(image.cells[0].size());
  for (size_t p = 0; p < image.cells[0].size(); ++p) {
    const size_t rows = p < song.patternLengths.size() ? song.patternLengths[p] : 0;
    image.cells[0][p].notes.assign(spec.notes.size(), std::vector<uint8_t>(rows, 0));
  }
  return image;
}

}  // namespace

LoadResult Audition::load(const SongImage& song, const AuditionSpec& spec,
                          const LoadOptions& options) {
  spec_ = spec;
  rendered_ = 0;
  if (spec.channel < 0 || size_t(spec.channel) >= song.channels.size() ||
      spec.channel == song.masterChannel)
    return LoadResult{LoadStatus::malformed, "not an ordinary channel of the song"};
  if (spec.notes.empty() || spec.notes.size() > size_t(kMaxNoteColumns))
    return LoadResult{LoadStatus::malformed, "1 to 8 notes"};
  for (int n : spec.notes)
    if (n < 1 || n > 120) return LoadResult{LoadStatus::malformed, "a note out of C-0..B-9"};
  if (size_t(spec.channel) >= song.cells.size())
    return LoadResult{LoadStatus::malformed, "the song holds no cells for the channel"};

  const LoadResult loaded = engine_.load(auditionImage(song, spec), options);
  if (!loaded.ok()) return loaded;

  Song& s = engine_.song();
  Channel& c = s.channels[0];
  // No pattern cell reaches the channel: its commands are gone (the LaneTable, built from them
  // while loading, stays), and its note cells were empty.
  for (Pattern& p : s.patterns)
    for (int j = 0; j < kMaxLanes; ++j)
      for (CommandCell& cell : p.commands[0][j]) cell = CommandCell{};
  if (Device* out = c.patch.outputDevice())
    for (int k = 0; k < outputPair::kSends; ++k) out->inputs[outputPair::kSendIn0 + k] = nullptr;
  return loaded;
}

const float* Audition::renderBlock() {
  Song& s = engine_.song();
  if (engine_.loaded()) {
    Channel& c = s.channels[0];
    // Struck and released on the rendering thread, which rounds as the song's row events do.
    if (rendered_ == 0)
      for (size_t k = 0; k < spec_.notes.size(); ++k) playNote(s, 0, int(k), spec_.notes[k]);
    if (rendered_ == spec_.holdBlocks)
      for (size_t k = 0; k < spec_.notes.size(); ++k) {
        c.patch.gateOn[k] = 0;
        c.patch.gateDropped[k] = 1;
      }
  }
  engine_.renderBlock();
  // The first Block read the lanes at the song's start, as the song's first Block does; from
  // now on they hold those values.
  if (rendered_ == 0 && engine_.loaded())
    for (uint8_t& controller : s.channels[0].laneController) controller = kNoLane;
  ++rendered_;
  return engine_.channelContribution(0);
}

}  // namespace fg
