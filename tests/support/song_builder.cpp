/*
 * Assembles a SongImage from short chained calls and loads it into an Engine. SongBuilder owns the
 * image, while the PatchBuilder it hands out refers into one of that image's channels and finds
 * parameters by their descriptor names. sizeCells derives the cell arrays from the order list, the
 * channel columns and the pattern lengths, so those have to be declared before a note or command
 * is written to a cell. loadForTest and renderBlocks then each set the rounding mode for their own
 * duration.
 */
#include "support/song_builder.h"

#include <cfenv>
#include <stdexcept>

#include "engine/devices/bus_input.h"
#include "engine/devices/device_list.h"
#include "engine/devices/output_pair.h"
#include "support/engine_setup.h"

namespace fg::test {
namespace {

// The position in the descriptor list is also the index into ImageDevice::params, because add
// sizes params from the same list. An unknown name throws, so a typo stops the test instead of
// changing another parameter.
size_t paramIndex(int type, const std::string& name) {
  const auto list = descriptors(type);
  for (size_t i = 0; i < list.size(); ++i)
    if (name == list[i].name) return i;
  throw std::invalid_argument("no parameter " + name + " on type " + std::to_string(type));
}

}  // namespace

int PatchBuilder::add(int type) {
  ImageDevice d;
  d.type = type;
  d.params.resize(descriptors(type).size());
  patch_.devices.push_back(d);
  return int(patch_.devices.size()) - 1;
}

PatchBuilder& PatchBuilder::stored(int device, const std::string& name, uint32_t value) {
  ImageDevice& d = patch_.devices[size_t(device)];
  d.params[paramIndex(d.type, name)].raw = value;
  return *this;
}

PatchBuilder& PatchBuilder::set(int device, const std::string& name, int64_t whole) {
  ImageDevice& d = patch_.devices[size_t(device)];
  const size_t i = paramIndex(d.type, name);
  // The stored value is the distance from the minimum: with minimum -64, a whole of 10 is stored
  // as 74. A whole below the minimum wraps to a large unsigned number.
  d.params[i].raw = uint32_t(whole - descriptors(d.type)[i].minimum);
  return *this;
}

PatchBuilder& PatchBuilder::bind(int device, const std::string& name, int controller,
                                 uint32_t atZero, uint32_t atOne) {
  ImageDevice& d = patch_.devices[size_t(device)];
  ImageParam& p = d.params[paramIndex(d.type, name)];
  p.controller = controller;
  p.rawAtZero = atZero;
  p.rawAtOne = atOne;
  return *this;
}

PatchBuilder& PatchBuilder::link(int device, int k, int from) {
  patch_.devices[size_t(device)].links[size_t(k)] = uint8_t(from);
  return *this;
}

SongBuilder::SongBuilder(int speed, int rowsPerBeat, int channelCount, int masterChannel) {
  image_.speed = uint8_t(speed);
  image_.rowsPerBeat = uint8_t(rowsPerBeat);
  image_.masterChannel = int8_t(masterChannel);
  image_.channels.resize(size_t(channelCount));
  sizeCells();
}

SongBuilder& SongBuilder::order(std::vector<uint8_t> entries) {
  image_.orderList = std::move(entries);
  sizeCells();
  return *this;
}

SongBuilder& SongBuilder::channel(int ch, int noteColumns, std::vector<uint8_t> lanes,
                                  uint8_t volume) {
  ImageChannel& c = image_.channels[size_t(ch)];
  c.noteColumnCount = uint8_t(noteColumns);
  c.laneCount = uint8_t(lanes.size());
  for (size_t j = 0; j < lanes.size(); ++j) c.laneController[j] = lanes[j];
  c.volume = volume;
  sizeCells();
  return *this;
}

SongBuilder& SongBuilder::patternLength(int p, int rows) {
  // Sizing happens twice. The first call makes patternLengths reach every pattern the order list
  // needs, so that p can be indexed; the second gives pattern p's cells their new row count.
  sizeCells();
  image_.patternLengths[size_t(p)] = uint8_t(rows);
  sizeCells();
  return *this;
}

SongBuilder& SongBuilder::note(int p, int ch, int column, int row, uint8_t value) {
  sizeCells();
  image_.cells[size_t(ch)][size_t(p)].notes[size_t(column)][size_t(row)] = value;
  return *this;
}

SongBuilder& SongBuilder::command(int p, int ch, int lane, int row, uint8_t command,
                                  uint8_t value) {
  sizeCells();
  image_.cells[size_t(ch)][size_t(p)].commands[size_t(lane)][size_t(row)] =
      CommandCell{command, value};
  return *this;
}

SongBuilder& SongBuilder::phrase(int stepsPerBeat,
                                 std::vector<std::vector<ImagePhraseStep>> columns) {
  ImagePhrase ph;
  ph.stepsPerBeat = uint8_t(stepsPerBeat);
  ph.columnCount = uint8_t(columns.size());
  // The first column alone sets the length, and it has to be read before the move below takes the
  // columns away.
  ph.length = columns.empty() ? 0 : uint8_t(columns[0].size());
  ph.columns = std::move(columns);
  image_.phrases.push_back(std::move(ph));
  return *this;
}

// Can run after every change, because resize keeps the existing cells and clears only the new
// ones. Shrinking a count drops the cells past the new end. A pattern whose length was not set has
// 0 rows, so it has no cell for a note or command.
void SongBuilder::sizeCells() {
  const size_t patterns = size_t(image_.patternCount());
  image_.patternLengths.resize(patterns, 0);
  image_.cells.resize(image_.channels.size());
  for (size_t ch = 0; ch < image_.channels.size(); ++ch) {
    image_.cells[ch].resize(patterns);
    for (size_t p = 0; p < patterns; ++p) {
      ImageChannelCells& cells = image_.cells[ch][p];
      const size_t rows = image_.patternLengths[p];
      cells.notes.resize(image_.channels[ch].noteColumnCount);
      for (auto& column : cells.notes) column.resize(rows, 0);
      cells.commands.resize(image_.channels[ch].laneCount);
      for (auto& lane : cells.commands) lane.resize(rows);
    }
  }
}

SongImage& SongBuilder::image() {
  sizeCells();
  return image_;
}

void passThroughMaster(SongBuilder& s, int ch) {
  auto p = s.patch(ch);
  const int out = p.add(512);
  const int left = p.add(532);
  const int right = p.add(532);
  p.set(left, "bus", busInput::kLeftChannelInput).set(right, "bus", busInput::kRightChannelInput);
  p.link(out, outputPair::kLeftIn, left).link(out, outputPair::kRightIn, right);
}

LoadedSong loadForTest(const SongImage& image, int workerThreads) {
  ensureEngineReady();
  LoadedSong song{std::make_unique<Engine>()};
  ScopedRounding loading(FE_TOWARDZERO);
  song.engine->load(image, LoadOptions{workerThreads});
  return song;
}

std::vector<float> renderBlocks(LoadedSong& song, int blocks) {
  ScopedRounding playing(FE_TONEAREST);
  std::vector<float> out;
  out.reserve(size_t(blocks) * kStereoBlock);
  for (int b = 0; b < blocks; ++b) {
    const float* block = song.engine->renderBlock();
    out.insert(out.end(), block, block + kStereoBlock);
  }
  return out;
}

}  // namespace fg::test
