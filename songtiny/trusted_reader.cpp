/*
 * Decodes a packed byte stream into a SongImage in a single forward walk. One cursor is handed by
 * reference from the top-level reader to the patch reader, so each read starts where the last one
 * ended. Counts arrive before the containers they size, which makes the order of the statements
 * the format itself: moving one read shifts the meaning of the bytes after it.
 */
#include "songtiny/trusted_reader.h"

#include <cstdlib>

#include "engine/devices/device_list.h"

namespace fg {
namespace {

struct Stream {
  const uint8_t* at;
  uint8_t byte() { return *at++; }
  // Little-endian, 1 to 4 bytes.
  uint32_t field(int width) {
    uint32_t v = 0;
    for (int i = 0; i < width; ++i) v |= uint32_t(byte()) << (8 * i);
    return v;
  }
  int8_t zigzag() {
    const uint8_t z = byte();
    // The low bit carries the sign: 0, 1, 2, 3 decode to 0, -1, 1, -2, and 255 to -128.
    return int8_t((z >> 1) ^ -(z & 1));
  }
};

void readPatch(Stream& s, ImagePatch& patch) {
  patch.version = s.byte();
  patch.devices.resize(s.byte());
  for (ImageDevice& d : patch.devices) {
    d.type = 512 + s.byte();
    if (patch.version != kPatchVersion) std::exit(-1);
    // The stream stores neither parameter count nor widths. Both come from the descriptor table,
    // so changing a device's descriptors changes how the bytes after it are parsed.
    const auto params = descriptors(d.type);
    d.params.resize(params.size());
    for (size_t p = 0; p < params.size(); ++p) {
      ImageParam& slot = d.params[p];
      slot.raw = s.field(storedWidthBytes(params[p]));
      if (params[p].modulatable) {
        slot.controller = s.zigzag();
        slot.rawAtZero = s.field(2);
        slot.rawAtOne = s.field(2);
      }
    }
  }
  // Links need a second pass because they follow the parameters of all the patch's devices.
  for (ImageDevice& d : patch.devices)
    for (uint8_t& link : d.links) link = s.byte();
}

}  // namespace

void readTrustedImage(std::span<const uint8_t> bytes, SongImage& image) {
  Stream s{bytes.data()};
  image.speed = s.byte();
  image.rowsPerBeat = s.byte();
  image.channels.resize(s.byte());
  image.orderList.resize(s.byte());
  // The cast makes a stored 255 read as -1.
  image.masterChannel = int8_t(s.byte());
  for (uint8_t& entry : image.orderList) entry = s.byte();
  for (ImageChannel& c : image.channels) {
    c.noteColumnCount = s.byte();
    c.laneCount = s.byte();
    for (int j = 0; j < c.laneCount; ++j) c.laneController[size_t(j)] = s.byte();
    c.volume = s.byte();
  }
  for (ImageChannel& c : image.channels) readPatch(s, c.patch);
  // No pattern count is read here; the image supplies it.
  image.patternLengths.resize(size_t(image.patternCount()));
  for (uint8_t& length : image.patternLengths) length = s.byte();
  image.cells.resize(image.channels.size());
  for (size_t ch = 0; ch < image.channels.size(); ++ch) {
    image.cells[ch].resize(image.patternLengths.size());
    for (size_t p = 0; p < image.patternLengths.size(); ++p) {
      auto& notes = image.cells[ch][p].notes;
      notes.resize(image.channels[ch].noteColumnCount);
      for (auto& column : notes) {
        column.resize(image.patternLengths[p]);
        for (uint8_t& cell : column) cell = s.byte();
      }
    }
  }
  // Commands form a separate walk after the notes of all channels, so the two loops can't be
  // merged.
  for (size_t ch = 0; ch < image.channels.size(); ++ch) {
    for (size_t p = 0; p < image.patternLengths.size(); ++p) {
      auto& commands = image.cells[ch][p].commands;
      commands.resize(image.channels[ch].laneCount);
      for (auto& lane : commands) {
        lane.resize(image.patternLengths[p]);
        for (CommandCell& cell : lane) {
          cell.command = s.byte();
          cell.value = s.byte();
        }
      }
    }
  }
  image.phrases.resize(s.byte());
  for (ImagePhrase& ph : image.phrases) {
    ph.length = s.byte();
    ph.columnCount = s.byte();
    ph.stepsPerBeat = s.byte();
    ph.columns.resize(ph.columnCount);
    for (auto& column : ph.columns) {
      column.resize(ph.length);
      // Three bytes per step: 2 columns of length 4 take 24 bytes after the three header bytes.
      for (ImagePhraseStep& step : column) {
        step.noteIndex = s.byte();
        step.semitone = s.zigzag();
        step.octave = s.zigzag();
      }
    }
  }
}

}  // namespace fg
