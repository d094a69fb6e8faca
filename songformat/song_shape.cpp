/*
 * Walks one pass of the order list and adds up rows and Blocks without playing anything; a speed
 * command holds from its own row on, across pattern borders, until the next one.
 */
#include "songformat/song_shape.h"

#include <algorithm>

namespace fg {

SongShape measureSong(const SongImage& image) {
  SongShape shape;
  int speed = image.speed;
  for (uint8_t pattern : image.orderList) {
    const int rows = pattern < image.patternLengths.size() ? image.patternLengths[pattern] : 0;
    shape.totalRows += rows;
    // A pattern of length 0 still occupies one row's worth of Blocks.
    for (int row = 0; row < std::max(rows, 1); ++row) {
      if (row < rows) {
        for (size_t ch = 0; ch < image.channels.size(); ++ch) {
          if (pattern >= image.cells[ch].size()) continue;
          for (const auto& lane : image.cells[ch][pattern].commands)
            if (size_t(row) < lane.size() && lane[size_t(row)].command == kCommandSpeed)
              speed = lane[size_t(row)].value;
        }
      }
      // A speed of 0 still counts as one Block for the row.
      shape.passBlocks += std::max(speed, 1);
    }
  }
  return shape;
}

}  // namespace fg
