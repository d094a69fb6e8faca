#include "songformat/song_check.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "engine/devices/bus_input.h"
#include "engine/devices/delay.h"
#include "engine/devices/device_list.h"
#include "engine/devices/envelope.h"
#include "engine/devices/oscillator.h"
#include "engine/devices/output_pair.h"
#include "engine/model/song.h"
#include "songformat/song_shape.h"

namespace fg {
namespace {

constexpr int32_t kUnboundController = -1;  // what a source without "mod" stores
constexpr int kVelocityController = 8;      // driven for every voice, never by a lane
// A lane with this value holds commands only and moves no controller.
constexpr uint8_t kLaneUnbound = 255;
constexpr int kPhraseSlots = 32;  // command 0A values 00..1F select; 20 and above keep
// These two semitone values mark steps that play no held note, so checkPhrases passes over them
// before it looks at noteIndex.
constexpr int8_t kPhraseRest = -127;
constexpr int8_t kPhraseRelease = 97;

// Below this a beat lasts more than 3 s: no song means it, a speed typed for another rows per
// beat does.
constexpr double kSlowestTempo = 20.0;
// The notes a musician hears as tones on an oscillator: above 12 kHz a voice is near the top of
// the band and its harmonics fold, below 20 Hz it is under hearing.
constexpr double kHighestNoteHz = 12000.0;
constexpr double kLowestNoteHz = 20.0;
// The delay line holds 32768 samples; a longer delay reads a wrapped place.
constexpr int64_t kDelayLineSamples = 32768;

// Equal temperament with note 58 at 440 Hz and twelve notes to the octave, so note 70 is 880 Hz.
// Under the limits above, notes from 116 up (12544 Hz) and from 4 down (19.4 Hz) are out of range.
double noteHz(int note) {
  return 440.0 * std::pow(2.0, (note - 58) / 12.0);
}

// Low frequencies get a decimal so that 19.4 Hz does not print as 19 Hz beside a limit of 20.
std::string hzText(double hz) {
  char s[32];
  std::snprintf(s, sizeof s, hz >= 100 ? "%.0f Hz" : "%.1f Hz", hz);
  return s;
}

// The format must take exactly one double.
std::string numberText(double v, const char* format) {
  char s[32];
  std::snprintf(s, sizeof s, format, v);
  return s;
}

// The level a stored parameter value stands for (the loader's 32-bit addition for wide fields).
int64_t levelOf(const ParamDescriptor& d, uint32_t raw) {
  // Raw values count from the minimum: with a minimum of -64, raw 70 is level 6. For wide fields
  // the unsigned sum wraps, so raw 0 with a minimum of -1 becomes 0xFFFFFFFF and reads as -1.
  if (storedWidthBytes(d) >= 4) return int32_t(raw + uint32_t(d.minimum));
  return int64_t(raw) + d.minimum;
}

// A parameter counts as bound when it names a controller or when either modulation end differs
// from its own value. One that is not modulatable never counts, whatever its slot holds.
bool isBound(const ParamDescriptor& d, const ImageParam& slot) {
  return d.modulatable && (slot.controller != kUnboundController || slot.rawAtZero != slot.raw ||
                           slot.rawAtOne != slot.raw);
}

std::string plural(size_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// A command cell counts as soon as its command or its value is set, so a value without a command
// also makes a pattern hold something.
bool cellsHoldSomething(const ImageChannelCells& cells) {
  for (const auto& column : cells.notes)
    for (uint8_t v : column)
      if (v != kNoteEmpty) return true;
  for (const auto& lane : cells.commands)
    for (const CommandCell& c : lane)
      if (c.command != kCommandNone || c.value != 0) return true;
  return false;
}

// The input slots a device reads: its type's inputs, and for the Patch's output device also
// the four send sources, which the renderer reads whatever the type.
size_t readSlots(const ImageDevice& d, size_t index) {
  const size_t declared = deviceUnit(d.type).inputs.size();
  // The sum is one past the last send input. The larger of the two counts is used because device 0
  // may be of a type that declares more or fewer inputs.
  if (index == 0) return std::max<size_t>(declared, outputPair::kSendIn0 + outputPair::kSends);
  return declared;
}

// How the warnings name things and where they put them: with the source map, the source's
// names and lines; without it, numbers and the names songtool dump gives.
class Places {
 public:
  // Keeps a reference and a pointer only, so the image and the map must outlive this object. The
  // map may be null.
  Places(const SongImage& image, const SourceMap* map) : image_(image), map_(map) {}

  std::string channel(size_t ch) const {
    return "channel " + (mappedChannel(ch) ? mappedChannel(ch)->name : std::to_string(ch));
  }
  // Without a mapped name, the type name is joined with the index: device 3 of type name `filter`
  // becomes "filter3".
  std::string device(size_t ch, size_t i) const {
    if (const SourceMap::Device* d = mappedDevice(ch, i)) return d->name;
    return deviceTypeName(image_.channels[ch].patch.devices[i].type) + std::to_string(i);
  }
  std::string channelDevice(size_t ch, size_t i) const {
    return channel(ch) + ", device " + device(ch, i);
  }

  int channelLine(size_t ch) const { return mappedChannel(ch) ? mappedChannel(ch)->line : 0; }
  // A setting left out of the source has no line of its own, so the warning goes to the channel's
  // line.
  int noteColumnsLine(size_t ch) const {
    const SourceMap::Channel* c = mappedChannel(ch);
    return c && c->noteColumnsLine ? c->noteColumnsLine : channelLine(ch);
  }
  int volumeLine(size_t ch) const {
    const SourceMap::Channel* c = mappedChannel(ch);
    return c && c->volumeLine ? c->volumeLine : channelLine(ch);
  }
  int speedLine() const { return map_ ? map_->speedLine : 0; }
  int rowsPerBeatLine() const { return map_ ? map_->rowsPerBeatLine : 0; }
  int lanesLine(size_t ch) const {
    const SourceMap::Channel* c = mappedChannel(ch);
    return c && c->lanesLine ? c->lanesLine : channelLine(ch);
  }
  int deviceLine(size_t ch, size_t i) const {
    const SourceMap::Device* d = mappedDevice(ch, i);
    return d ? d->line : 0;
  }
  // Falls back to the device's line when the parameter has no line of its own.
  int paramLine(size_t ch, size_t i, size_t p) const {
    const SourceMap::Device* d = mappedDevice(ch, i);
    return d && p < d->paramLines.size() && d->paramLines[p] ? d->paramLines[p] : deviceLine(ch, i);
  }
  // Like paramLine, but the caller chooses the fallback: checkSends uses it to point at the inputs
  // line.
  int paramLineOr(size_t ch, size_t i, size_t p, int otherwise) const {
    const SourceMap::Device* d = mappedDevice(ch, i);
    return d && p < d->paramLines.size() && d->paramLines[p] ? d->paramLines[p] : otherwise;
  }
  int inputsLine(size_t ch, size_t i) const {
    const SourceMap::Device* d = mappedDevice(ch, i);
    return d && d->inputsLine ? d->inputsLine : deviceLine(ch, i);
  }
  int orderLine(size_t entry) const {
    return map_ && entry < map_->orderLines.size() ? map_->orderLines[entry] : 0;
  }
  int patternLine(size_t p) const {
    return map_ && p < map_->patternLines.size() ? map_->patternLines[p] : 0;
  }
  // Each of the three nested lists may be shorter than the image, so each index is tested before
  // it is used. A row without a line falls back to its pattern's line.
  int rowLine(size_t p, size_t ch, size_t row) const {
    if (map_ && p < map_->rowLines.size() && ch < map_->rowLines[p].size() &&
        row < map_->rowLines[p][ch].size() && map_->rowLines[p][ch][row])
      return map_->rowLines[p][ch][row];
    return patternLine(p);
  }
  int phraseLine(size_t n) const {
    return map_ && n < map_->phraseLines.size() ? map_->phraseLines[n] : 0;
  }
  // Falls back to the Phrase's line in the same way as rowLine does to the pattern's.
  int stepLine(size_t n, size_t step) const {
    if (map_ && n < map_->stepLines.size() && step < map_->stepLines[n].size() &&
        map_->stepLines[n][step])
      return map_->stepLines[n][step];
    return phraseLine(n);
  }

 private:
  // Null covers both a missing map and a channel that the map does not hold; the public methods
  // rest on this for their fallbacks.
  const SourceMap::Channel* mappedChannel(size_t ch) const {
    return map_ && ch < map_->channels.size() ? &map_->channels[ch] : nullptr;
  }
  const SourceMap::Device* mappedDevice(size_t ch, size_t i) const {
    const SourceMap::Channel* c = mappedChannel(ch);
    return c && i < c->devices.size() ? &c->devices[i] : nullptr;
  }

  const SongImage& image_;
  const SourceMap* map_;
};

// What one channel selects with command 0A: each Phrase number, where it is first selected
// and how often.
struct PhraseSelect {
  // The place is the first one in pattern number order, not in the order of play, because
  // phraseSelects scans the patterns by number.
  int phrase;
  size_t pattern;
  size_t row;
  int count = 0;
};

// Holds what one pass over a song gathers. The channel checks read played_, sent_ and read_, which
// therefore must be complete before them, while selected_ grows as the channels are checked.
class Checker {
 public:
  Checker(const SongImage& image, const SourceMap* map)
      : image_(image), places_(image, map), played_(size_t(image.patternCount()), false) {
    // An order list entry beyond the patterns is ignored, so played_ is never written out of
    // bounds.
    for (uint8_t p : image.orderList)
      if (p < played_.size()) played_[p] = true;
  }

  std::vector<SongWarning> run() {
    // Must come before the channel checks: a busInput in the first channel may be fed by a send in
    // the last one.
    collectBuses();
    checkTempo();
    checkOrderList();
    checkPatterns();
    checkBeats();
    for (size_t ch = 0; ch < image_.channels.size(); ++ch) checkChannel(ch);
    // Must follow the loop over the channels, since checkChannel fills selected_. Earlier, every
    // playable Phrase would be called unselected.
    checkUnselectedPhrases();
    // Moves the list out of the object, so run() is meant for a single call on each Checker.
    return std::move(warnings_);
  }

 private:
  void warn(WarningKind kind, int line, std::string where, std::string message) {
    warnings_.push_back({kind, line, std::move(where), std::move(message)});
  }

  // Returns null when the image holds no cells for the pair, so callers test the result instead of
  // the sizes.
  const ImageChannelCells* cells(size_t ch, size_t p) const {
    if (ch >= image_.cells.size() || p >= image_.cells[ch].size()) return nullptr;
    return &image_.cells[ch][p];
  }

  bool patternHoldsSomething(size_t p) const {
    for (size_t ch = 0; ch < image_.channels.size(); ++ch)
      if (const ImageChannelCells* c = cells(ch, p); c && cellsHoldSomething(*c)) return true;
    return false;
  }

  // The devices of a channel that the output reaches through the links, the output included.
  std::vector<bool> reachedDevices(size_t ch) const {
    // Walks the links from device 0 with a list of devices still to visit. A link of 0 means
    // unlinked, so no link can lead back to the output.
    const auto& devices = image_.channels[ch].patch.devices;
    std::vector<bool> reached(devices.size(), false);
    if (devices.empty()) return reached;
    std::vector<size_t> todo{0};
    reached[0] = true;
    while (!todo.empty()) {
      const size_t i = todo.back();
      todo.pop_back();
      // Slots past those the device reads are left out: a link there does not make its source
      // heard, and checkChannel reports it separately.
      const size_t slots = std::min(readSlots(devices[i], i), devices[i].links.size());
      for (size_t k = 0; k < slots; ++k) {
        const size_t link = devices[i].links[k];
        // Skipping devices already marked also ends the walk on loops of links.
        if (link == 0 || link >= devices.size() || reached[link]) continue;
        reached[link] = true;
        todo.push_back(link);
      }
    }
    return reached;
  }

  // The bus each linked send of a channel goes to (-1 for a send whose source is unlinked).
  std::vector<int64_t> sendBuses(size_t ch) const {
    // Each send starts as unlinked, and only one with a valid source gets a bus number.
    std::vector<int64_t> buses(outputPair::kSends, -1);
    const auto& devices = image_.channels[ch].patch.devices;
    // The sendBus parameters belong to the outputPair record, so for another type at index 0 they
    // cannot be looked up.
    if (devices.empty() || devices[0].type != outputPair::kUnit.type) return buses;
    const auto params = descriptors(devices[0].type);
    for (int k = 0; k < outputPair::kSends; ++k) {
      const size_t link = devices[0].links[size_t(outputPair::kSendIn0 + k)];
      if (link == 0 || link >= devices.size()) continue;
      const size_t p = size_t(outputPair::kSendBus0 + k);
      // Both the record and the image must hold the parameter before its raw value is turned into
      // a bus number.
      if (p < params.size() && p < devices[0].params.size())
        buses[size_t(k)] = levelOf(params[p], devices[0].params[p].raw);
    }
    return buses;
  }

  // The bus a busInput device reads.
  static int64_t busOf(const ImageDevice& d) {
    const auto params = descriptors(d.type);
    // A device without the parameter counts as reading bus 0.
    if (params.empty() || d.params.empty()) return 0;
    return levelOf(params[busInput::kBus], d.params[busInput::kBus].raw);
  }

  void collectBuses() {
    for (size_t ch = 0; ch < image_.channels.size(); ++ch) {
      // Numbers outside the real buses are left out, because they would index past the end of
      // sent_; checkSends reports a send to such a number.
      for (int64_t bus : sendBuses(ch))
        if (bus >= 0 && bus < kSendBusCount) sent_[size_t(bus)] = true;
      const auto& devices = image_.channels[ch].patch.devices;
      const std::vector<bool> reached = reachedDevices(ch);
      for (size_t i = 0; i < devices.size(); ++i) {
        // Only a busInput that the output reaches counts as a reader. One that nothing reads is
        // never computed, so a send to its bus stays unheard and is reported.
        if (!reached[i] || devices[i].type != busInput::kUnit.type) continue;
        const int64_t bus = busOf(devices[i]);
        if (bus >= 0 && bus < kSendBusCount) read_[size_t(bus)] = true;
      }
    }
  }

  void checkOrderList() {
    // Gives one warning per pattern, at its first entry: an order list of 3, 3, 3 with an empty
    // pattern 3 is reported once.
    std::vector<bool> reported(played_.size(), false);
    for (size_t i = 0; i < image_.orderList.size(); ++i) {
      const size_t p = image_.orderList[i];
      if (p >= played_.size() || reported[p] || patternHoldsSomething(p)) continue;
      reported[p] = true;
      // A pattern without a stored length counts as having no rows, which the message words
      // differently from rows that are empty.
      const int rows = p < image_.patternLengths.size() ? image_.patternLengths[p] : 0;
      warn(WarningKind::emptyOrderPattern, places_.orderLine(i),
           "order list entry " + std::to_string(i),
           "plays pattern " + std::to_string(p) + ", which holds nothing (" +
               (rows == 0 ? std::string("it has no rows")
                          : plural(size_t(rows), "row", "rows") + ", none with a note or command") +
               ")");
    }
  }

  void checkPatterns() {
    for (size_t p = 0; p < played_.size(); ++p) {
      // An empty pattern that is not played is left alone, since nothing is lost with it.
      if (played_[p] || !patternHoldsSomething(p)) continue;
      warn(WarningKind::unplayedPattern, places_.patternLine(p), "pattern " + std::to_string(p),
           "holds cells, but the order list never plays it");
    }
  }

  // Gathers the controllers driven in this channel and those its parameters are bound to, and
  // reports mismatches in both directions: a binding without a lane here, a lane without a binding
  // in checkLanes. The devices reached from the output are found once and passed to the checks
  // that need them.
  void checkChannel(size_t ch) {
    const ImageChannel& channel = image_.channels[ch];
    const auto& devices = channel.patch.devices;

    // Controllers that something moves in this channel: its lanes, and the velocity.
    std::set<int> driven{kVelocityController};
    for (int j = 0; j < channel.laneCount; ++j)
      if (channel.laneController[size_t(j)] != kLaneUnbound)
        driven.insert(channel.laneController[size_t(j)]);
    std::set<int> bound;
    const std::vector<bool> reached = reachedDevices(ch);

    for (size_t i = 0; i < devices.size(); ++i) {
      const ImageDevice& d = devices[i];
      const auto params = descriptors(d.type);
      // The image may hold fewer parameters than the record or more, so both sizes bound the loop.
      for (size_t p = 0; p < params.size() && p < d.params.size(); ++p) {
        const ImageParam& slot = d.params[p];
        if (!isBound(params[p], slot)) continue;
        // Recorded before the test for a driving lane, so that the set holds the controllers of
        // all bound parameters, which checkLanes needs.
        bound.insert(slot.controller);
        if (driven.count(slot.controller)) continue;
        warn(WarningKind::undrivenMod, places_.paramLine(ch, i, p), places_.channelDevice(ch, i),
             std::string(params[p].name) + " is bound to ControllerId " +
                 std::to_string(slot.controller) + ", which no lane of the channel drives: it " +
                 "keeps its level " + std::to_string(levelOf(params[p], slot.raw)));
      }
      // Device 0 is left out because it is the output itself, which no link names.
      if (i > 0 && !reached[i])
        warn(WarningKind::unreadDevice, places_.deviceLine(ch, i), places_.channelDevice(ch, i),
             std::string("nothing reads this ") + deviceTypeName(d.type) +
                 ": neither the output nor a send reaches it, so it is never computed");
      const size_t slots = readSlots(d, i);
      // Starts at the first slot the device does not read. With two declared inputs, a link in
      // slot 2 is reported and one in slot 1 is not.
      for (size_t k = slots; k < d.links.size(); ++k) {
        const size_t link = d.links[k];
        if (link == 0 || link >= devices.size()) continue;
        warn(WarningKind::unreadInput, places_.inputsLine(ch, i), places_.channelDevice(ch, i),
             "input " + std::to_string(k) + " is linked to " + places_.device(ch, link) + ", but " +
                 deviceTypeName(d.type) + " has " +
                 (slots == 0 ? std::string("no inputs")
                             : "only inputs 0.." + std::to_string(slots - 1)) +
                 ": the link does nothing");
      }
      // A busInput that nothing reads already has its warning above, so its bus is not examined.
      if (reached[i] && d.type == busInput::kUnit.type) checkBusInput(ch, i);
    }
    checkSends(ch);
    checkVolume(ch);
    checkDeviceValues(ch, reached);
    checkLoops(ch, reached);
    checkNoteRange(ch, reached);
    // Found once for the channel, since the note column check and the Phrase check both need the
    // same list.
    const std::vector<PhraseSelect> selects = phraseSelects(ch);
    for (const PhraseSelect& s : selects) selected_.insert(s.phrase);
    checkNoteColumns(ch, selects);
    checkLanes(ch, bound);
    checkPhrases(ch, selects);
  }

  // The level of a device's parameter p (0 for a parameter the device does not have).
  static int64_t paramLevel(const ImageDevice& d, size_t p) {
    const auto params = descriptors(d.type);
    // The second test matters for an image that stores fewer parameters than the record declares.
    if (p >= params.size() || p >= d.params.size()) return 0;
    return levelOf(params[p], d.params[p].raw);
  }
  // The highest level a parameter takes: its own, or the higher modulation end when bound.
  static int64_t highestLevel(const ImageDevice& d, size_t p) {
    const auto params = descriptors(d.type);
    if (p >= params.size() || p >= d.params.size()) return 0;
    const ImageParam& slot = d.params[p];
    int64_t level = levelOf(params[p], slot.raw);
    // Both ends are stored as offsets from the minimum, like the level itself. With a minimum of
    // 0, raw 10 and ends 0 and 50 give 50. The ends are widened to 64 bits before the addition.
    if (isBound(params[p], slot))
      level = std::max({level, int64_t(slot.rawAtZero) + params[p].minimum,
                        int64_t(slot.rawAtOne) + params[p].minimum});
    return level;
  }

  void checkTempo() {
    const std::string speed = std::to_string(image_.speed);
    if (image_.speed == 0)
      warn(WarningKind::tempo, places_.speedLine(), "speed",
           "speed 0 plays as speed 1: every row lasts one Block (3.4 ms), and a pass of the "
           "order list takes " +
               std::to_string(measureSong(image_).passBlocks) + " Blocks");
    // A tempo cannot be worked out with 0 rows per beat, so songTempo is called only in the other
    // branch.
    if (image_.rowsPerBeat == 0) {
      warn(WarningKind::tempo, places_.rowsPerBeatLine(), "rowsPerBeat",
           "rowsPerBeat 0 gives no tempo: the tempo device reads -2147483648 and no Phrase ever "
           "steps");
    } else {
      const SongTempo t = songTempo(image_.speed, image_.rowsPerBeat);
      // The limit of 20 BPM is a beat of 3 s, because the message's beat length is 60 / bpm.
      if (t.bpm < kSlowestTempo)
        warn(WarningKind::tempo, places_.speedLine(), "speed",
             "speed " + speed + " at " + std::to_string(image_.rowsPerBeat) + " rows per beat is " +
                 numberText(t.bpm, "%.2f") + " BPM, a beat of " + numberText(60.0 / t.bpm, "%.1f") +
                 " s; the tempo device reads " + std::to_string(t.patchTempo));
    }
    // Speed commands of 0 in the patterns the order list plays, one warning per channel.
    for (size_t ch = 0; ch < image_.channels.size(); ++ch) {
      // The flag ends the three nested loops together, so the channel gets one warning, for the
      // first such command in pattern number order.
      bool found = false;
      for (size_t p = 0; p < played_.size() && !found; ++p) {
        const ImageChannelCells* c = played_[p] ? cells(ch, p) : nullptr;
        if (!c) continue;
        for (size_t j = 0; j < c->commands.size() && !found; ++j)
          for (size_t row = 0; row < c->commands[j].size() && !found; ++row) {
            const CommandCell& cell = c->commands[j][row];
            if (cell.command != kCommandSpeed || cell.value != 0) continue;
            found = true;
            warn(WarningKind::tempo, places_.rowLine(p, ch, row),
                 places_.channel(ch) + ", pattern " + std::to_string(p) + " row " +
                     std::to_string(row),
                 "speed command 07 00 plays as speed 1: from here every row lasts one Block");
          }
      }
    }
  }

  void checkBeats() {
    const int perBeat = image_.rowsPerBeat;
    // Without rows per beat there are no beats to count, and the remainder below would divide by
    // 0.
    if (perBeat == 0) return;
    // With 4 rows per beat and lengths 64, 64 and 63, two patterns are whole and one is partial,
    // so the last is reported as 15.75 beats, 3 rows off. With only 64 and 63 neither side has a
    // majority and nothing is said. A pattern without rows counts as whole.
    std::vector<size_t> whole, partial;
    for (size_t p = 0; p < played_.size(); ++p) {
      if (!played_[p]) continue;
      const int rows = p < image_.patternLengths.size() ? image_.patternLengths[p] : 0;
      (rows % perBeat == 0 ? whole : partial).push_back(p);
    }
    // A song of odd lengths is meant; one odd pattern among whole ones is a typing slip.
    if (partial.empty() || whole.size() <= partial.size()) return;
    for (size_t p : partial) {
      // A partial pattern has a remainder and so at least one row, which means that its length was
      // found in the list above and can be read without a test.
      const int rows = image_.patternLengths[p];
      warn(WarningKind::partialBeat, places_.patternLine(p), "pattern " + std::to_string(p),
           "has " + plural(size_t(rows), "row", "rows") + ", " +
               numberText(double(rows) / perBeat, "%.2f") + " beats at " + std::to_string(perBeat) +
               " rows per beat, while " +
               (whole.size() == 1
                    ? std::string("the other pattern played is")
                    : "the other " + std::to_string(whole.size()) + " patterns played are") +
               " whole beats: what follows it starts " +
               plural(size_t(rows % perBeat), "row", "rows") + " off the beat");
    }
  }

  void checkUnselectedPhrases() {
    for (size_t n = 0; n < image_.phrases.size(); ++n) {
      // A Phrase without steps or columns is passed over, as there is nothing in it to miss.
      if (!playablePhrase(int(n)) || selected_.count(int(n))) continue;
      warn(WarningKind::unselectedPhrase, places_.phraseLine(n), "phrase " + std::to_string(n),
           "is never selected (no command 0A " + hex(n) +
               " in a pattern the order list plays): it never plays");
    }
  }

  static std::string hex(size_t v) {
    char s[4];
    // The mask keeps the text at two digits, which fit the buffer with the terminating null.
    std::snprintf(s, sizeof s, "%02X", unsigned(v) & 0xFF);
    return s;
  }

  void checkVolume(size_t ch) {
    const ImageChannel& channel = image_.channels[ch];
    // A channel without devices produces no sound at any volume, so its volume is not worth a
    // warning.
    if (channel.volume != 0 || channel.patch.devices.empty()) return;
    // The MasterChannel is treated apart because its volume scales the whole mix, and it returns
    // early so that the general message is not added.
    if (int(ch) == image_.masterChannel) {
      warn(WarningKind::silentChannel, places_.volumeLine(ch), places_.channel(ch),
           "volume 0 on the MasterChannel: its input is the mix times 0, so the whole song is "
           "silent");
      return;
    }
    // Sends taken before the volume still reach their buses.
    const ImageDevice& out = channel.patch.devices[0];
    // Looks for a linked send whose sendPostVolume level is 0. Such a channel is still heard
    // through a bus, and the message says so instead of calling it silent. The record must be
    // outputPair, since the indexes belong to it.
    bool preVolumeSend = false;
    if (out.type == outputPair::kUnit.type)
      for (int k = 0; k < outputPair::kSends; ++k)
        if (out.links[size_t(outputPair::kSendIn0 + k)] != 0 &&
            paramLevel(out, size_t(outputPair::kSendPostVolume0 + k)) == 0)
          preVolumeSend = true;
    warn(WarningKind::silentChannel, places_.volumeLine(ch), places_.channel(ch),
         std::string("volume 0: the channel adds nothing to the mix") +
             (preVolumeSend ? " (only its sends taken before the volume are heard)" : ""));
  }

  void checkDeviceValues(size_t ch, const std::vector<bool>& reached) {
    const auto& devices = image_.channels[ch].patch.devices;
    for (size_t i = 0; i < devices.size(); ++i) {
      // The values of a device that is never computed do not matter.
      if (!reached[i]) continue;
      const ImageDevice& d = devices[i];
      if (d.type == envelope::kUnit.type) checkEnvelope(ch, i);
      if (d.type == delay::kUnit.type) checkDelay(ch, i);
    }
  }

  void checkEnvelope(size_t ch, size_t i) {
    const ImageDevice& d = image_.channels[ch].patch.devices[i];
    // Uses the highest level, so a timeScale of 0 that modulation can raise is not reported.
    if (highestLevel(d, envelope::kTimeScale) != 0) return;
    std::string times;
    for (const size_t p :
         {size_t(envelope::kAttack), size_t(envelope::kDecay), size_t(envelope::kRelease)}) {
      // A stage whose time is 0 even under modulation loses nothing to a timeScale of 0. If that
      // holds for all three, the list stays empty and no warning is given.
      if (highestLevel(d, p) == 0) continue;
      times += (times.empty() ? "" : ", ") + std::string(descriptors(d.type)[p].name) + " " +
               std::to_string(paramLevel(d, p));
    }
    if (times.empty()) return;
    warn(WarningKind::envelopeTimes,
         places_.paramLineOr(ch, i, envelope::kTimeScale, places_.deviceLine(ch, i)),
         places_.channelDevice(ch, i),
         "timeScale is 0, so " + times +
             " last no time: every stage ends at once (timeScale 32 makes level 100 one second)");
  }

  void checkDelay(size_t ch, size_t i) {
    const ImageDevice& d = image_.channels[ch].patch.devices[i];
    // delayTime is in samples (level × 1/44100 s); modDepth adds level/255 s per unit of input 1,
    // an input that swings to 1.0 at most for the usual sources.
    int64_t longest = highestLevel(d, delay::kDelayTime);
    const bool modulated = d.links[size_t(delay::kModulationIn)] != 0;
    // A modDepth of 128 adds 128 / 255 × 44100 = 22136 samples. With a delayTime of 20000 that
    // reaches 42136, which wraps to 42136 - 32768 = 9368.
    if (modulated)
      longest += int64_t(std::floor(double(highestLevel(d, delay::kModDepth)) / 255.0 * 44100.0));
    // A delay of exactly 32768 samples is reported as well, because it wraps to 0.
    if (longest < kDelayLineSamples) return;
    warn(WarningKind::delayWraps,
         places_.paramLineOr(ch, i, delay::kDelayTime, places_.deviceLine(ch, i)),
         places_.channelDevice(ch, i),
         "the delay reaches " + std::to_string(longest) + " samples" +
             (modulated ? std::string(" (delayTime plus modDepth at input 1 = 1.0)") : "") +
             ", beyond the line's " + std::to_string(kDelayLineSamples) +
             ": it wraps and echoes after " + std::to_string(longest % kDelayLineSamples) +
             " samples instead");
  }

  // A loop of links without a delay: the device that closes it reads an output whose
  // evaluation is still in progress, which holds the voice rendered before.
  void checkLoops(size_t ch, const std::vector<bool>& reached) {
    // Searches depth first from the output along the links that are read. A link to a device still
    // on the path closes a loop, while a link to a finished one is merely a second reader of the
    // same output.
    const auto& devices = image_.channels[ch].patch.devices;
    std::vector<int> state(devices.size(), 0);  // 0 unseen, 1 on the path, 2 done
    std::vector<size_t> path;
    bool reported = false;
    // A lambda has no name of its own to call, so it is handed to itself as the first argument.
    // The empty result type has to be written out for the recursion to compile.
    auto visit = [&](auto&& self, size_t i) -> void {
      state[i] = 1;
      path.push_back(i);
      const size_t slots = std::min(readSlots(devices[i], i), devices[i].links.size());
      for (size_t k = 0; k < slots && !reported; ++k) {
        const size_t link = devices[i].links[k];
        if (link == 0 || link >= devices.size()) continue;
        if (state[link] == 1) {
          // The loop is the part of the path from the linked device to its end. With the path 0,
          // 3, 5 and a link from 5 to 3, it is 3 -> 5 -> 3, and device 0 is not part of it.
          const auto start = std::find(path.begin(), path.end(), link);
          const bool delayed = std::any_of(start, path.end(), [&](size_t j) {
            return devices[j].type == delay::kUnit.type || devices[j].type == 530;
          });
          // Only this link is dismissed: the remaining slots of the device may close another loop
          // that has no delay.
          if (delayed) continue;
          std::string loop;
          for (auto it = start; it != path.end(); ++it) loop += places_.device(ch, *it) + " -> ";
          loop += places_.device(ch, link);
          // Stops the slot loops all the way up, so a channel gets one warning even if several
          // loops overlap.
          reported = true;
          warn(WarningKind::feedbackLoop, places_.inputsLine(ch, i), places_.channelDevice(ch, i),
               "the links " + loop + " form a loop without a delay: " + places_.device(ch, i) +
                   " reads " + places_.device(ch, link) +
                   " while it is being computed, which gives its output of the voice rendered "
                   "before (a feedback of the previous voice, not of this one)");
        } else if (state[link] == 0) {
          self(self, link);
        }
      }
      // Leaving the path and becoming finished go together; a device that stayed in state 1 would
      // make a later shared link look like a loop.
      path.pop_back();
      state[i] = 2;
    };
    // Starting at the output leaves out loops among unreached devices, which are never computed.
    if (!devices.empty() && reached[0]) visit(visit, 0);
  }

  void checkNoteRange(size_t ch, const std::vector<bool>& reached) {
    const auto& devices = image_.channels[ch].patch.devices;
    // The number of devices serves as the value for no oscillator found. The search stops at the
    // first one reached, whose name the message uses.
    size_t osc = devices.size();
    for (size_t i = 0; i < devices.size() && osc == devices.size(); ++i)
      if (reached[i] && devices[i].type == oscillator::kUnit.type) osc = i;
    if (osc == devices.size()) return;
    // One pass for each end of the range, so a channel can get two warnings at most, each with its
    // own first note and count.
    for (const bool high : {true, false}) {
      size_t count = 0, firstPattern = 0, firstRow = 0;
      int firstNote = 0;
      for (size_t p = 0; p < played_.size(); ++p) {
        const ImageChannelCells* c = played_[p] ? cells(ch, p) : nullptr;
        if (!c) continue;
        for (size_t row = 0; row < image_.patternLengths[p]; ++row)
          for (const auto& column : c->notes) {
            const int n = row < column.size() ? column[row] : 0;
            // Empty cells, note offs and values from kNoteCut up are not pitches and must not be
            // turned into frequencies.
            if (n == kNoteEmpty || n == kNoteOff || n >= kNoteCut) continue;
            const double hz = noteHz(n);
            // Notes exactly on a limit are within the range.
            if (high ? hz <= kHighestNoteHz : hz >= kLowestNoteHz) continue;
            // Keeps the place of the first note found and counts the rest, which the message gives
            // as count - 1 more.
            if (count++ == 0) {
              firstPattern = p;
              firstRow = row;
              firstNote = n;
            }
          }
      }
      if (count == 0) continue;
      warn(WarningKind::noteOutOfRange, places_.rowLine(firstPattern, ch, firstRow),
           places_.channel(ch) + ", pattern " + std::to_string(firstPattern) + " row " +
               std::to_string(firstRow),
           "note " + noteCellName(uint8_t(firstNote)) + " is " + hzText(noteHz(firstNote)) + ", " +
               (high ? "above 12 kHz" : "below 20 Hz") + " on oscillator " +
               places_.device(ch, osc) +
               (count > 1 ? " (" + plural(count - 1, "more note", "more notes") + " beyond it)"
                          : std::string()));
    }
  }

  void checkBusInput(size_t ch, size_t i) {
    const int64_t bus = busOf(image_.channels[ch].patch.devices[i]);
    const int line = places_.paramLine(ch, i, busInput::kBus);
    // sent_ covers the sends of all channels, so a feed from anywhere in the song counts. The
    // range is tested first because the channel inputs have numbers that sent_ does not hold.
    if (bus >= 0 && bus < kSendBusCount && !sent_[size_t(bus)])
      warn(WarningKind::unfedBus, line, places_.channelDevice(ch, i),
           "reads bus " + std::to_string(bus) + ", but no channel sends to it: it reads silence");
    const bool channelInput =
        bus == busInput::kLeftChannelInput || bus == busInput::kRightChannelInput;
    // The MasterChannel is the one place where reading the channel input is right, so it is
    // exempt.
    if (channelInput && int(ch) != image_.masterChannel)
      warn(WarningKind::unfedBus, line, places_.channelDevice(ch, i),
           "reads bus " + std::to_string(bus) +
               ", the channel input, which only the MasterChannel has: it reads silence here");
  }

  void checkSends(size_t ch) {
    const std::vector<int64_t> buses = sendBuses(ch);
    for (int k = 0; k < outputPair::kSends; ++k) {
      const int64_t bus = buses[size_t(k)];
      // -1 marks a send without a source, which has nothing to lose.
      if (bus < 0) continue;
      // At the sendBus line, or where the send's source is linked when the bus is left out.
      const int line =
          places_.paramLineOr(ch, 0, size_t(outputPair::kSendBus0 + k), places_.inputsLine(ch, 0));
      const std::string send = "send " + std::to_string(k) + " (input " +
                               std::to_string(outputPair::kSendIn0 + k) + ") goes to bus " +
                               std::to_string(bus);
      // The range test must come first: the next branch uses the bus as an index into read_.
      if (bus >= kSendBusCount)
        warn(WarningKind::unreadSend, line, places_.channelDevice(ch, 0),
             send + ", which is no bus (0..7): it is dropped");
      else if (!read_[size_t(bus)])
        warn(WarningKind::unreadSend, line, places_.channelDevice(ch, 0),
             send + ", which no busInput of any channel reads");
    }
  }

  // Every Phrase select (command 0A with 00..1F) in the patterns the OrderList plays.
  std::vector<PhraseSelect> phraseSelects(size_t ch) const {
    std::vector<PhraseSelect> selects;
    for (size_t p = 0; p < played_.size(); ++p) {
      const ImageChannelCells* c = played_[p] ? cells(ch, p) : nullptr;
      if (!c) continue;
      for (const auto& lane : c->commands)
        for (size_t row = 0; row < lane.size(); ++row) {
          // Larger values of the command, such as FF, do not select a Phrase. narrowPhraseEnd
          // looks at FF on its own.
          if (lane[row].command != kCommandPhrase || lane[row].value >= kPhraseSlots) continue;
          const int n = lane[row].value;
          auto it = std::find_if(selects.begin(), selects.end(),
                                 [n](const PhraseSelect& s) { return s.phrase == n; });
          if (it == selects.end()) {
            // The new entry starts at a count of 0 because the increment below applies to the
            // first select as well.
            selects.push_back({n, p, row, 0});
            // push_back may move the list in memory, so the iterator is taken again from its end.
            it = selects.end() - 1;
          }
          ++it->count;
        }
    }
    return selects;
  }

  const ImagePhrase* playablePhrase(int n) const {
    if (n < 0 || size_t(n) >= image_.phrases.size()) return nullptr;
    const ImagePhrase& ph = image_.phrases[size_t(n)];
    // A Phrase needs at least one step and one column to play. Null therefore covers both a number
    // the song does not have and an empty Phrase; checkPhrases tells the two apart for its
    // message.
    return ph.length > 0 && ph.columnCount > 0 ? &ph : nullptr;
  }

  void checkNoteColumns(size_t ch, const std::vector<PhraseSelect>& selects) {
    const ImageChannel& channel = image_.channels[ch];
    const size_t columns = channel.noteColumnCount;
    if (columns == 0) {
      // No columns means no voice, which is worth a warning only if there is a patch that could
      // have been heard. Returning here also keeps used[0] below within its bounds.
      if (!channel.patch.devices.empty())
        warn(WarningKind::unusedNoteColumn, places_.noteColumnsLine(ch), places_.channel(ch),
             "has no note columns, so it renders no voice: its patch is never heard");
      return;
    }
    // A column is in use when a played pattern has anything in it, a note off included, or when a
    // selected Phrase strikes its voice. The columns left over are reported together in one
    // warning.
    std::vector<bool> used(columns, false);
    for (size_t p = 0; p < played_.size(); ++p) {
      const ImageChannelCells* c = played_[p] ? cells(ch, p) : nullptr;
      if (!c) continue;
      for (size_t k = 0; k < columns && k < c->notes.size(); ++k)
        for (uint8_t v : c->notes[k])
          if (v != kNoteEmpty) used[k] = true;
    }
    // A selected Phrase plays voices 0 .. its column count - 1 through the same columns; a
    // narrower one strikes the others too (with held note 0), heard once it ends.
    for (const PhraseSelect& s : selects)
      if (const ImagePhrase* ph = playablePhrase(s.phrase)) {
        // An empty text means that the channel never leaves Phrases this narrow. With four columns
        // and a Phrase of two, columns 0 and 1 are used; columns 2 and 3 count only if the text is
        // not empty.
        const bool heard = !narrowPhraseEnd(ch, *ph, selects).empty();
        for (size_t k = 0; k < columns && (k < ph->columnCount || heard); ++k) used[k] = true;
      }
    // A channel without any note (an effects channel, the MasterChannel) needs its one voice.
    if (std::find(used.begin(), used.end(), true) == used.end()) used[0] = true;
    std::string unused;
    size_t count = 0;
    for (size_t k = 0; k < columns; ++k)
      if (!used[k]) {
        unused += (unused.empty() ? "" : ", ") + std::to_string(k);
        ++count;
      }
    if (count > 0)
      warn(WarningKind::unusedNoteColumn, places_.noteColumnsLine(ch), places_.channel(ch),
           std::string(count == 1 ? "note column " : "note columns ") + unused +
               (count == 1 ? " has" : " have") +
               " no note in any pattern the order list plays: each is a voice rendered in every "
               "Block that never sounds");
  }

  // Follows each driving lane through the song and reports one that never moves and one whose
  // controller no parameter is bound to. A lane can get both warnings.
  void checkLanes(size_t ch, const std::set<int>& bound) {
    const ImageChannel& channel = image_.channels[ch];
    for (size_t j = 0; j < channel.laneCount; ++j) {
      const uint8_t controller = channel.laneController[j];
      if (controller == kLaneUnbound) continue;
      // The points of the lane along the whole OrderList; the lane starts at 0 unless its
      // first point is on the song's first row.
      std::vector<int> values;
      int start = 0;
      // Counts rows along the whole order list, because only the first row of the song, not of
      // each pattern, can set the starting value.
      long long absoluteRow = 0;
      for (uint8_t p : image_.orderList) {
        const ImageChannelCells* c = cells(ch, p);
        const size_t rows = p < image_.patternLengths.size() ? image_.patternLengths[p] : 0;
        for (size_t row = 0; row < rows; ++row, ++absoluteRow) {
          if (!c || j >= c->commands.size() || row >= c->commands[j].size()) continue;
          const CommandCell& cell = c->commands[j][row];
          // Only the automation commands are points; other commands in the same lane do not move
          // the controller.
          if (cell.command < kPointHold || cell.command > kPointLast) continue;
          if (values.empty() && absoluteRow == 0) start = cell.value;
          values.push_back(cell.value);
        }
      }
      const std::string where = places_.channel(ch) + ", lane " + std::to_string(j);
      const std::string id = "ControllerId " + std::to_string(controller);
      // Without points there is nothing more to say about the lane, so the later tests are
      // skipped.
      if (values.empty()) {
        warn(WarningKind::unmovedLane, places_.lanesLine(ch), where,
             "drives " + id +
                 " but has no automation point (commands 01..05) in the patterns the order list "
                 "plays: it holds the controller at 0 all song (write none for a column of "
                 "commands only)");
        continue;
      }
      // A single point of 64 on the first row makes 64 the start, so the lane never moves. The
      // same point on row 8 moves it from 0 to 64, and no warning is given.
      if (std::all_of(values.begin(), values.end(), [start](int v) { return v == start; }))
        warn(WarningKind::unmovedLane, places_.lanesLine(ch), where,
             "drives " + id + " but never moves: every point is " + std::to_string(start));
      // The set comes from checkChannel and includes the parameters of devices that nothing reads;
      // those have their own warning.
      if (!bound.count(controller))
        warn(WarningKind::lanePointsUnbound, places_.lanesLine(ch), where,
             "drives " + id +
                 ", to which no parameter of the channel is bound: its points do "
                 "nothing");
    }
  }

  // Checks each selected Phrase against this channel. The same Phrase may suit one channel and not
  // another, so a song can bring the same Phrase up once for each channel that selects it.
  void checkPhrases(size_t ch, const std::vector<PhraseSelect>& selects) {
    const ImageChannel& channel = image_.channels[ch];
    const size_t columns = channel.noteColumnCount;
    for (const PhraseSelect& s : selects) {
      // The selects are already merged by number, so further ones appear only as a count: three
      // selects read "and 2 more selects".
      const std::string more =
          s.count > 1 ? " (and " + plural(size_t(s.count - 1), "more select", "more selects") + ")"
                      : "";
      const int line = places_.rowLine(s.pattern, ch, s.row);
      const std::string where = places_.channel(ch) + ", pattern " + std::to_string(s.pattern) +
                                " row " + std::to_string(s.row);
      const ImagePhrase* ph = playablePhrase(s.phrase);
      if (!ph) {
        // Separates a number beyond the song's Phrases from a Phrase that exists but is empty, as
        // playablePhrase returns null for both.
        const bool missing = size_t(s.phrase) >= image_.phrases.size();
        warn(WarningKind::absentPhrase, line, where,
             "selects phrase " + std::to_string(s.phrase) + ", which " +
                 (missing ? "the song does not have (it has " +
                                plural(image_.phrases.size(), "phrase", "phrases") + ")"
                          : std::string("is empty (no steps or no columns)")) +
                 ": while it is selected the channel plays no voice" + more);
        // The checks below read the Phrase through the pointer, which is null here.
        continue;
      }
      const std::string phrase = "phrase " + std::to_string(s.phrase);
      // Its step length is speed × rowsPerBeat / stepsPerBeat Blocks: infinite or 0, no step.
      if (ph->stepsPerBeat == 0 || image_.rowsPerBeat == 0)
        warn(WarningKind::tempo, places_.phraseLine(size_t(s.phrase)), phrase,
             std::string(ph->stepsPerBeat == 0 ? "has stepsPerBeat 0" : "plays at rowsPerBeat 0") +
                 ", so it never steps: " + places_.channel(ch) +
                 ", which selects it, strikes no voice while it is selected");
      // A Phrase of four columns on a channel with two note columns is reported as "columns 2..3
      // never play". The plural and the range appear only when more than one column is lost.
      if (ph->columnCount > columns)
        warn(WarningKind::phraseBeyondNotes, places_.phraseLine(size_t(s.phrase)), phrase,
             "has " + plural(ph->columnCount, "column", "columns") + ", but " +
                 places_.channel(ch) + ", which selects it, has " +
                 plural(columns, "note column", "note columns") + ": Phrase column" +
                 (ph->columnCount - columns > 1 ? "s " : " ") + std::to_string(columns) +
                 (ph->columnCount - columns > 1 ? ".." + std::to_string(ph->columnCount - 1)
                                                : std::string()) +
                 " never play");
      if (ph->columnCount < columns) checkMissingColumns(ch, s, *ph, selects, line, where);
      // The held-note list has one entry per note column at most.
      for (size_t step = 0; step < ph->length; ++step) {
        // One warning per step is enough, so the search through the columns stops at the first
        // cell found.
        bool found = false;
        for (size_t k = 0; k < ph->columnCount && k < columns && !found; ++k) {
          const ImagePhraseStep& cell = ph->columns[k][step];
          if (cell.semitone == kPhraseRest || cell.semitone == kPhraseRelease) continue;
          // Held notes count from 0, so with two note columns the indexes 0 and 1 exist and 2
          // plays nothing.
          if (cell.noteIndex < columns) continue;
          found = true;
          warn(WarningKind::phraseBeyondNotes, places_.stepLine(size_t(s.phrase), step), phrase,
               "step " + std::to_string(step) + " column " + std::to_string(k) +
                   " plays held note " + std::to_string(cell.noteIndex) + ", but " +
                   places_.channel(ch) + " holds at most " + plural(columns, "note", "notes") +
                   " (one per note column): such a step plays nothing");
        }
        // Ends the walk at the first step with such a cell, so a long Phrase does not fill the
        // list with the same message.
        if (found) break;
      }
    }
  }

  // A Phrase's columns beyond its column count hold zeros, which read as "play held note 0": every
  // step strikes those voices too. They are not rendered while the Phrase is selected, so
  // nothing is heard until the selection ends and the channel renders its note columns again.
  void checkMissingColumns(size_t ch, const PhraseSelect& s, const ImagePhrase& ph,
                           const std::vector<PhraseSelect>& selects, int line,
                           const std::string& where) {
    const size_t columns = image_.channels[ch].noteColumnCount;
    // Serves two purposes: empty, it means that there is nothing to report; otherwise it is the
    // closing part of the message, naming where the voices become heard.
    const std::string deselect = narrowPhraseEnd(ch, ph, selects);
    // While the channel stays on Phrases this narrow the struck voices are never heard.
    if (deselect.empty()) return;
    // One missing column reads as "voice 3", several as "voices 1..3". The first missing voice has
    // the number of the Phrase's column count because voices count from 0.
    const std::string voices =
        size_t(ph.columnCount) + 1 == columns
            ? "voice " + std::to_string(ph.columnCount)
            : "voices " + std::to_string(ph.columnCount) + ".." + std::to_string(columns - 1);
    warn(WarningKind::phraseFewerColumns, line, where,
         "selects phrase " + std::to_string(s.phrase) + ", which has " +
             plural(ph.columnCount, "column", "columns") + " while the channel has " +
             plural(columns, "note column", "note columns") + ": every step also strikes " +
             voices +
             " with held note 0 (the columns it lacks read as 0:+0); they are silent while "
             "the Phrase is selected and sound, held, once it is deselected or a wider one "
             "selected" +
             deselect);
  }

  // Where the channel renders more voices than a narrow Phrase after selecting it: a wider
  // Phrase selected, or 0A FF. Empty when it never does.
  std::string narrowPhraseEnd(size_t ch, const ImagePhrase& ph,
                              const std::vector<PhraseSelect>& selects) const {
    // A wider Phrase is looked for first, so it is named even when the channel also uses 0A FF.
    // Empty Phrases do not count as wider, as playablePhrase returns null for them.
    for (const PhraseSelect& other : selects)
      if (const ImagePhrase* wider = playablePhrase(other.phrase);
          wider && wider->columnCount > ph.columnCount)
        return " (phrase " + std::to_string(other.phrase) + ", with " +
               plural(wider->columnCount, "column", "columns") + ", at pattern " +
               std::to_string(other.pattern) + " row " + std::to_string(other.row) + ")";
    // Only patterns that the order list plays can end the selection. They are scanned by number,
    // and the first 0A FF found is the one named.
    for (size_t p = 0; p < played_.size(); ++p) {
      const ImageChannelCells* c = played_[p] ? cells(ch, p) : nullptr;
      if (!c) continue;
      for (const auto& lane : c->commands)
        for (size_t row = 0; row < lane.size(); ++row)
          if (lane[row].command == kCommandPhrase && lane[row].value == 0xFF)
            return " (0A FF at pattern " + std::to_string(p) + " row " + std::to_string(row) + ")";
    }
    // Callers test for this empty text, so each return above must give some text.
    return {};
  }

  // The image is held by reference and must outlive the Checker.
  const SongImage& image_;
  Places places_;
  std::vector<bool> played_;  // per pattern: the OrderList plays it
  // Per bus: some channel has a linked send to it. Filled by collectBuses and read by
  // checkBusInput.
  bool sent_[kSendBusCount] = {};
  // Per bus: a busInput that its channel's output reaches reads it. Filled by collectBuses and
  // read by checkSends.
  bool read_[kSendBusCount] = {};
  std::set<int> selected_;  // the Phrases some channel selects
  std::vector<SongWarning> warnings_;
};

}  // namespace

// The stable sort keeps warnings on the same line in the order of the checks, and those without a
// known line come first, since their line is 0. Without a map there are no lines to sort by, so
// the order of the checks stands.
std::vector<SongWarning> checkSong(const SongImage& image, const SourceMap* map) {
  std::vector<SongWarning> warnings = Checker(image, map).run();
  if (map)
    std::stable_sort(warnings.begin(), warnings.end(),
                     [](const SongWarning& a, const SongWarning& b) { return a.line < b.line; });
  return warnings;
}

}  // namespace fg
