#pragma once
// Builds small SongImages in test code, so that each test states the song it plays in a few
// readable lines, and loads them the way the programs do.

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/facade/engine.h"
#include "engine/model/song.h"
#include "engine/model/song_image.h"

namespace fg::test {

class PatchBuilder {
 public:
  explicit PatchBuilder(ImagePatch& patch) : patch_(patch) {}

  // Adds a device with every parameter at stored value 0; returns its index in the Patch.
  int add(int type);
  // Sets a parameter by name to a stored value (an offset from the minimum).
  PatchBuilder& stored(int device, const std::string& name, uint32_t value);
  // Sets a parameter by name so that its value is `whole` (stored = whole - minimum).
  PatchBuilder& set(int device, const std::string& name, int64_t whole);
  // Binds a modulatable parameter to a controller with its stored end points.
  PatchBuilder& bind(int device, const std::string& name, int controller, uint32_t atZero,
                     uint32_t atOne);
  // Links input k of `device` to device `from`.
  PatchBuilder& link(int device, int k, int from);

 private:
  ImagePatch& patch_;
};

class SongBuilder {
 public:
  // A song with the given header values; the OrderList and patterns are added below.
  SongBuilder(int speed, int rowsPerBeat, int channelCount, int masterChannel);

  SongBuilder& order(std::vector<uint8_t> entries);
  // Declares the channel's columns (lane controllers: one entry per command column).
  SongBuilder& channel(int ch, int noteColumns, std::vector<uint8_t> laneControllers,
                       uint8_t volume = 255);
  PatchBuilder patch(int ch) { return PatchBuilder(image_.channels[size_t(ch)].patch); }
  // Sets the length of pattern p (patterns exist up to the largest OrderList entry).
  SongBuilder& patternLength(int p, int rows);
  SongBuilder& note(int p, int ch, int column, int row, uint8_t value);
  SongBuilder& command(int p, int ch, int lane, int row, uint8_t command, uint8_t value);
  // Adds a Phrase; steps are given per column.
  SongBuilder& phrase(int stepsPerBeat, std::vector<std::vector<ImagePhraseStep>> columns);

  // Sizes the cell arrays to the counts; call after the last change.
  SongImage& image();

 private:
  void sizeCells();
  SongImage image_;
};

// Makes channel ch a MasterChannel that passes its channel input through (bus inputs 8 and 9
// into the output device's left and right).
void passThroughMaster(SongBuilder& s, int ch);

// A loaded song: an Engine whose Song the test reads and changes through * and ->.
struct LoadedSong {
  std::unique_ptr<Engine> engine;
  Song& operator*() const { return engine->song(); }
  Song* operator->() const { return &engine->song(); }
};

// Loads a song the way the programs do, rendered on the calling thread with `workerThreads`
// workers (the helpers switch the thread to round toward zero for loading and to round to
// nearest for rendering).
LoadedSong loadForTest(const SongImage& image, int workerThreads = 0);

// Renders `blocks` Blocks and returns every BlockOutput sample in order.
std::vector<float> renderBlocks(LoadedSong& song, int blocks);

}  // namespace fg::test
