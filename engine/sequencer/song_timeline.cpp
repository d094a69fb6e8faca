/*
 * Replays the clock through one pass of the OrderList and records the Block in which each row
 * starts. The constructor does the whole walk; the lookups then only read its result, translating
 * between Blocks and positions in both directions. Start Blocks rise from row to row and from one
 * order position to the next, which the searches in positionAt rely on.
 */
#include "engine/sequencer/song_timeline.h"

#include <algorithm>

#include "engine/sequencer/song_clock.h"

namespace fg {

SongTimeline::SongTimeline(const Song& song) {
  const int orders = std::max(song.orderLength, 1);
  rowStart_.resize(size_t(orders));
  patterns_.resize(size_t(orders));
  int32_t speed = song.startSpeed;
  int tick = 0;
  int row = 0;
  int order = 0;
  BlockIndex block = 0;
  // Step 8 of renderNextBlock, with the speed commands of each row's first Block.
  while (true) {
    const int pattern = song.orderList[order];
    // A pattern number beyond the table counts as length 0 and so takes one row, since a row is
    // recorded before the length is tested.
    const int length =
        pattern < int(song.patterns.size()) ? song.patterns[size_t(pattern)].length : 0;
    patterns_[size_t(order)] = pattern;
    if (tick == 0) {
      rowStart_[size_t(order)].push_back(block);
      if (pattern < int(song.patterns.size())) {
        const Pattern& p = song.patterns[size_t(pattern)];
        for (int ch = 0; ch < song.channelCount; ++ch)
          for (int j = 0; j < song.channels[ch].laneCount; ++j)
            if (p.commands[ch][j][row].command == kCommandSpeed)
              speed = p.commands[ch][j][row].value;
      }
    }
    ++block;
    tick += 1;
    // At speed 6 from the start, Blocks 0 to 5 stay in the first row and the next one starts at
    // Block 6.
    if (tick < (speed < 1 ? 1 : speed)) continue;
    tick = 0;
    row += 1;
    if (row < length) continue;
    row = 0;
    order += 1;
    if (order >= song.orderLength) break;
  }
  passBlocks_ = block;
}

int SongTimeline::rowCount(int orderPosition) const {
  if (orderPosition < 0 || orderPosition >= orderCount()) return 0;
  return int(rowStart_[size_t(orderPosition)].size());
}

BlockIndex SongTimeline::blockOfOrder(int orderPosition) const {
  return blockOfRow(orderPosition, 0);
}

BlockIndex SongTimeline::blockOfRow(int orderPosition, int row) const {
  if (row < 0 || row >= rowCount(orderPosition)) return -1;
  return rowStart_[size_t(orderPosition)][size_t(row)];
}

SongPosition SongTimeline::positionAt(BlockIndex b) const {
  SongPosition at;
  if (passBlocks_ <= 0 || b < 0) return at;
  b %= passBlocks_;
  int order = 0;
  for (int o = 1; o < orderCount(); ++o)
    if (!rowStart_[size_t(o)].empty() && rowStart_[size_t(o)][0] <= b) order = o;
  const std::vector<BlockIndex>& rows = rowStart_[size_t(order)];
  // This is the first row starting after b, so the one before it is playing: with starts at 0, 6
  // and 12, Block 7 gives row 1 and tick 1.
  const auto next = std::upper_bound(rows.begin(), rows.end(), b);
  at.orderPosition = order;
  at.pattern = patterns_[size_t(order)];
  at.row = int(next - rows.begin()) - 1;
  at.tick = int(b - rows[size_t(at.row)]);
  return at;
}

}  // namespace fg
