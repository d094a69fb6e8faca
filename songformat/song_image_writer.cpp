// Writing a SongImage back to bytes, and the structural check that makes the writing safe.
// The layout is the reader's, item for item (song_image.cpp), so parse -> write is the identity.

#include "songformat/song_image_writer.h"

#include "engine/devices/device_list.h"

namespace fg {
namespace {

// Appends values to a growing byte vector, multi-byte fields with the low byte first. Values too
// large for their width are cut without notice, which is why the limits in validateSongImage have
// to hold before anything is written.
class ByteWriter {
 public:
  void byte(uint32_t v) { bytes_.push_back(uint8_t(v)); }
  void field(uint32_t v, int bytesWide) {
    // The low byte goes first: 0x1234 in two bytes is stored as 34 12.
    for (int i = 0; i < bytesWide; ++i) bytes_.push_back(uint8_t(v >> (8 * i)));
  }
  // Inverse of the reader's (v >> 1) ^ -(v & 1): 0, -1, 1, -2, ... -> 0, 1, 2, 3, ...
  void zigzag(int32_t value) {
    // Only the low 8 bits count, so the value must be -128..127. The XOR term is 0xFF for a
    // negative value and 0 otherwise: -3 is 0xFD, doubled 0x1FA, XOR 0xFF gives 0x105, stored as
    // 5.
    const int8_t v = int8_t(value);
    byte(uint8_t((uint8_t(v) << 1) ^ uint8_t(v >> 7)));
  }
  std::vector<uint8_t> take() { return std::move(bytes_); }

 private:
  std::vector<uint8_t> bytes_;
};

// The largest stored value a field of the given byte width can hold.
uint64_t fieldMaximum(int bytesWide) {
  // The shift is done in 64 bits because a four-byte field would shift a 32-bit number by its full
  // width. One byte gives 255, two give 65535, four give 4294967295.
  return (uint64_t(1) << (8 * bytesWide)) - 1;
}

std::string at(size_t ch) {
  return "channel " + std::to_string(ch);
}

// Returns the first problem of one patch, or an empty string. The order matters: the type is
// checked before its descriptors are used, and the parameter count before the parameters are
// indexed.
std::string validatePatch(const ImagePatch& patch, size_t ch) {
  // The device count is written as one byte.
  if (patch.devices.size() > 255)
    return "the patch of " + at(ch) + " has " + std::to_string(patch.devices.size()) +
           " devices, at most 255 can be stored";
  if (!patch.devices.empty() && patch.version != kPatchVersion)
    return "the patch of " + at(ch) + " has version " + std::to_string(patch.version) +
           " and devices; only version " + std::to_string(kPatchVersion) +
           " patches can have devices";
  for (size_t i = 0; i < patch.devices.size(); ++i) {
    const ImageDevice& d = patch.devices[i];
    const std::string dev = "device " + std::to_string(i) + " of " + at(ch);
    // The type is stored as one byte, its distance from kFirstDeviceType: 515 becomes 3.
    if (d.type < kFirstDeviceType || d.type > kLastDeviceType)
      return dev + " has DeviceType " + std::to_string(d.type) + ", expected 512..767";
    const auto params = descriptors(d.type);
    if (d.params.size() != params.size())
      return dev + " has " + std::to_string(d.params.size()) + " parameters, its type has " +
             std::to_string(params.size());
    for (size_t p = 0; p < params.size(); ++p) {
      const ImageParam& slot = d.params[p];
      const std::string item = std::string("parameter ") + params[p].name + " of " + dev;
      if (slot.raw > fieldMaximum(storedWidthBytes(params[p])))
        return item + " has the stored value " + std::to_string(slot.raw) +
               ", its field holds 0.." + std::to_string(fieldMaximum(storedWidthBytes(params[p])));
      // A parameter that cannot be modulated has no controller or end points in the bytes, so
      // theirs may hold anything.
      if (!params[p].modulatable) continue;
      if (slot.controller < -128 || slot.controller > 127)
        return item + " has the controller " + std::to_string(slot.controller) +
               ", expected -128..127";
      if (slot.rawAtZero > 0xFFFF || slot.rawAtOne > 0xFFFF)
        return item + " has a modulation end point above 65535";
    }
  }
  return {};
}

}  // namespace

// Stops at the first problem. Array sizes are compared with their counts before the arrays are
// indexed, so a badly shaped image gives a message instead of an out-of-range access.
std::string validateSongImage(const SongImage& image) {
  if (image.channels.size() > size_t(kMaxChannels))
    return "the song has " + std::to_string(image.channels.size()) + " channels, at most " +
           std::to_string(kMaxChannels);
  if (image.orderList.size() > size_t(kMaxOrderLength))
    return "the order list has " + std::to_string(image.orderList.size()) + " entries, at most " +
           std::to_string(kMaxOrderLength);
  for (size_t ch = 0; ch < image.channels.size(); ++ch) {
    const ImageChannel& c = image.channels[ch];
    if (c.noteColumnCount > kMaxNoteColumns)
      return at(ch) + " has " + std::to_string(c.noteColumnCount) + " note columns, at most " +
             std::to_string(kMaxNoteColumns);
    if (c.laneCount > kMaxLanes)
      return at(ch) + " has " + std::to_string(c.laneCount) + " command columns, at most " +
             std::to_string(kMaxLanes);
    if (std::string problem = validatePatch(c.patch, ch); !problem.empty()) return problem;
  }
  // The number of patterns comes from the order list, not from the arrays; the lengths and every
  // channel's cells must agree with it.
  const size_t patterns = size_t(image.patternCount());
  if (image.patternLengths.size() != patterns)
    return "the song has " + std::to_string(image.patternLengths.size()) +
           " pattern lengths, its order list needs " + std::to_string(patterns);
  // Without this, image.cells[ch] in the loop below could run past the end.
  if (image.cells.size() != image.channels.size())
    return "the cells are given for " + std::to_string(image.cells.size()) +
           " channels, the song has " + std::to_string(image.channels.size());
  for (size_t ch = 0; ch < image.channels.size(); ++ch) {
    if (image.cells[ch].size() != patterns)
      return "the cells of " + at(ch) + " are given for " + std::to_string(image.cells[ch].size()) +
             " patterns, the song has " + std::to_string(patterns);
    for (size_t p = 0; p < patterns; ++p) {
      const ImageChannelCells& cells = image.cells[ch][p];
      const size_t rows = image.patternLengths[p];
      const std::string where = at(ch) + ", pattern " + std::to_string(p);
      if (cells.notes.size() != image.channels[ch].noteColumnCount)
        return "the note columns of " + where + " do not match its note column count";
      if (cells.commands.size() != image.channels[ch].laneCount)
        return "the command columns of " + where + " do not match its command column count";
      for (const auto& column : cells.notes)
        if (column.size() != rows)
          return "a note column of " + where + " does not match the pattern length";
      for (const auto& lane : cells.commands)
        if (lane.size() != rows)
          return "a command column of " + where + " does not match the pattern length";
    }
  }
  if (image.phrases.size() > size_t(kMaxPhrases))
    return "the song has " + std::to_string(image.phrases.size()) + " phrases, at most " +
           std::to_string(kMaxPhrases);
  for (size_t i = 0; i < image.phrases.size(); ++i) {
    const ImagePhrase& ph = image.phrases[i];
    const std::string where = "phrase " + std::to_string(i);
    if (ph.columnCount > kMaxPhraseColumns)
      return where + " has " + std::to_string(ph.columnCount) + " columns, at most " +
             std::to_string(kMaxPhraseColumns);
    if (ph.columns.size() != ph.columnCount)
      return "the columns of " + where + " do not match its column count";
    for (const auto& column : ph.columns)
      if (column.size() != ph.length) return "a column of " + where + " does not match its length";
  }
  return {};
}

// Does no checking of its own, so the image must have passed validateSongImage. Sections have no
// tags or offsets in the bytes, so a change in the order of these loops changes the format and
// needs the same change in the reader.
std::vector<uint8_t> writeSongImage(const SongImage& image) {
  ByteWriter w;
  w.byte(image.speed);
  w.byte(image.rowsPerBeat);
  w.byte(uint32_t(image.channels.size()));
  w.byte(uint32_t(image.orderList.size()));
  // A negative master channel keeps its bit pattern: -1 is stored as 255.
  w.byte(uint8_t(image.masterChannel));
  for (uint8_t entry : image.orderList) w.byte(entry);

  for (const ImageChannel& c : image.channels) {
    w.byte(c.noteColumnCount);
    w.byte(c.laneCount);
    for (int j = 0; j < c.laneCount; ++j) w.byte(c.laneController[size_t(j)]);
    w.byte(c.volume);
  }

  // Patches come after the headers of the whole channel list, not beside their own channel.
  for (const ImageChannel& c : image.channels) {
    w.byte(c.patch.version);
    w.byte(uint32_t(c.patch.devices.size()));
    for (const ImageDevice& d : c.patch.devices) {
      w.byte(uint32_t(d.type - kFirstDeviceType));
      const auto params = descriptors(d.type);
      for (size_t p = 0; p < params.size() && p < d.params.size(); ++p) {
        const ImageParam& slot = d.params[p];
        w.field(slot.raw, storedWidthBytes(params[p]));
        if (params[p].modulatable) {
          w.zigzag(slot.controller);
          w.field(slot.rawAtZero, 2);
          w.field(slot.rawAtOne, 2);
        }
      }
    }
    // The links of a patch follow the last of its devices as one block.
    for (const ImageDevice& d : c.patch.devices)
      for (uint8_t link : d.links) w.byte(link);
  }

  for (uint8_t length : image.patternLengths) w.byte(length);
  // All note cells come first, by channel, then pattern, column and row; command cells follow in a
  // second sweep with the same nesting.
  for (size_t ch = 0; ch < image.cells.size(); ++ch)
    for (const ImageChannelCells& cells : image.cells[ch])
      for (const auto& column : cells.notes)
        for (uint8_t cell : column) w.byte(cell);
  for (size_t ch = 0; ch < image.cells.size(); ++ch)
    for (const ImageChannelCells& cells : image.cells[ch])
      for (const auto& lane : cells.commands)
        for (const CommandCell& cell : lane) {
          w.byte(cell.command);
          w.byte(cell.value);
        }

  w.byte(uint32_t(image.phrases.size()));
  for (const ImagePhrase& ph : image.phrases) {
    w.byte(ph.length);
    w.byte(ph.columnCount);
    w.byte(ph.stepsPerBeat);
    for (const auto& column : ph.columns)
      for (const ImagePhraseStep& step : column) {
        w.byte(step.noteIndex);
        // Semitone and octave may be negative and take the zigzag form, while the note index is a
        // plain byte.
        w.zigzag(step.semitone);
        w.zigzag(step.octave);
      }
  }
  return w.take();
}

}  // namespace fg
