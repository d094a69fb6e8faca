#pragma once
// A song's state between two Blocks, kept so that playback can start anywhere without rendering
// everything before it again. Restored into an Engine loaded from the same image, the Engine
// renders from there exactly what the Engine that took it rendered.
//
// What a snapshot holds is everything the renders write: the clock and speed, the mix and the
// send banks handed to the next Block, each channel's sequencer state (held notes, Phrase
// position) and its output and partial banks, each Patch's voices and noise generator, and each
// Device's current parameter values, output, gate detectors, state record and the buffers the
// renders write (delay lines, chorus lines, reverb combs). What the load builds and the renders
// only read (pad tables, sampler recordings, the LaneTable, patterns, the shared signals and
// tables) stays with the Engine and is not copied. A snapshot holds no pointer into the Engine
// that took it: the pointers of a state record stay as the restoring Engine has them, and buffers
// are matched by their place in the song (channel, device, block), so the taking Engine may be
// gone by the time it is restored.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/model/song.h"

namespace fg {

class EngineSnapshot {
 public:
  // Bytes of memory the snapshot holds.
  size_t bytes() const { return sizeof *this + data_.capacity() + shape_.capacity() * 4; }

  // Where the song stood: Blocks rendered since the load, and the clock before the next Block
  // (that Block renders tick `tick` of row `row` of order position `orderPosition`).
  uint64_t block() const { return block_; }
  int orderPosition() const { return orderPosition_; }
  int row() const { return row_; }
  int tick() const { return tick_; }

  // The same state at the same Block (snapshots of two Engines that rendered alike are equal).
  friend bool operator==(const EngineSnapshot&, const EngineSnapshot&) = default;

 private:
  friend bool captureSong(const Song& song, uint64_t block, EngineSnapshot& snapshot);
  friend bool restoreSong(Song& song, const EngineSnapshot& snapshot, uint64_t& block) noexcept;

  std::vector<uint32_t> shape_;  // what the song is made of, to refuse another song's snapshot
  std::vector<uint8_t> data_;
  uint64_t block_ = 0;
  int orderPosition_ = 0, row_ = 0, tick_ = 0;
};

// Copies the state of a loaded song into `snapshot`. Throws std::bad_alloc when memory runs out.
bool captureSong(const Song& song, uint64_t block, EngineSnapshot& snapshot);

// Puts a snapshot's state into a song loaded from the same image and sets `block` to the
// snapshot's. False, with nothing changed, when the snapshot is of another song. Allocates
// nothing.
bool restoreSong(Song& song, const EngineSnapshot& snapshot, uint64_t& block) noexcept;

}  // namespace fg
