#pragma once
// Where the song is at each Block, worked out from the clock alone (no audio is rendered): the
// Block at which each order position and row is first reached in the first pass, and the length
// of a pass. The clock depends only on the OrderList, the pattern lengths and the speed
// commands, so the walk below repeats exactly what renderNextBlock does to it.

#include <cstdint>
#include <vector>

#include "engine/model/song.h"

namespace fg {

using BlockIndex = int64_t;

struct SongPosition {
  int orderPosition = 0;
  int pattern = 0;
  int row = 0;
  int tick = 0;  // Blocks already played of the row
};

class SongTimeline {
 public:
  SongTimeline() = default;
  // From a loaded song; reads only what loading fixed (the header speed, not the speed the
  // song has reached while rendering).
  explicit SongTimeline(const Song& song);

  // Blocks of one pass through the OrderList.
  BlockIndex passBlocks() const { return passBlocks_; }
  // Order positions of the pass (at least 1: an empty OrderList plays pattern 0 once).
  int orderCount() const { return int(rowStart_.size()); }
  // Rows of the order position as the clock counts them (a pattern of length 0 takes one).
  int rowCount(int orderPosition) const;
  // The first Block of the order position, or of its row; -1 outside the pass.
  BlockIndex blockOfOrder(int orderPosition) const;
  BlockIndex blockOfRow(int orderPosition, int row) const;
  // The position that plays in Block b (0-based). Beyond the first pass the timing of the first
  // pass is repeated, which is exact unless the song's speed at its end differs from its start.
  SongPosition positionAt(BlockIndex b) const;

 private:
  std::vector<std::vector<BlockIndex>> rowStart_;  // [order position][row]
  std::vector<int> patterns_;
  BlockIndex passBlocks_ = 0;
};

}  // namespace fg
