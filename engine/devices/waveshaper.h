#pragma once
// Waveshaper (DeviceType 535): drive, an optional hard clip, a curve and an output gain.

#include "engine/graph/device_unit.h"

namespace fg::waveshaper {

enum Param : int { kShape, kShapeAmount, kDrive, kOutputGain, kHardClip };
enum Input : int { kSignalIn };

enum Shape : int { kNone = 0, kCubic = 1, kArctangent = 2, kExponential = 3 };

extern const DeviceUnit kUnit;

}  // namespace fg::waveshaper
