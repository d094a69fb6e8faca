#pragma once
// The geometry of a Block, the unit of all rendering.

namespace fg {

constexpr int kFramesPerSecond = 44100;
constexpr int kBlockFrames = 150;               // frames of one Block
constexpr int kStereoBlock = 2 * kBlockFrames;  // floats of a stereo Block, left, right, ...

}  // namespace fg
