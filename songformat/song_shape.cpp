#include "songformat/song_shape.h"

#include <algorithm>
#include <cfenv>
#include <climits>

#include "engine/dsp/nearest_rounding.h"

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

SongTempo songTempo(int speed, int rowsPerBeat) {
  SongTempo tempo;
  if (rowsPerBeat <= 0) {
    tempo.patchTempo = INT32_MIN;
    return tempo;
  }
  const double blocksPerRow = double(std::max(speed, 1) * 150);
  {
    const NearestRounding nearest;  // the figure a musician reads, the same in every program
    tempo.bpm = 44100.0 / blocksPerRow * 60.0 / double(rowsPerBeat);
  }
  // The loader's three operations, each rounded toward zero as on the loading thread, whatever
  // mode the caller runs in.
  // volatile keeps the steps after the switch of the mode (and apart from the bpm above).
  const int mode = std::fegetround();
  std::fesetround(FE_TOWARDZERO);
  volatile double q = 44100.0;
  q = q / blocksPerRow;
  q = q * 60.0;
  q = q / double(rowsPerBeat);
  std::fesetround(mode);
  tempo.patchTempo = int32_t(q);
  return tempo;
}

}  // namespace fg
