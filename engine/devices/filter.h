#pragma once
// Filter (DeviceType 516): per-voice resonant biquad, low-pass, high-pass and band-pass.

#include "engine/song/patch.h"

namespace fg {

// Rounds to float, then adds and subtracts 2^-103 through a float: magnitudes below 2^-127
// become 0, and tiny values snap to multiples of 2^-126, so feedback paths never run on
// denormals. Shared by the filter, reverb and equaliser.
inline double denormalGuard(double v) {
  constexpr double kGuard = 0x1p-103;
  float r = float(v);
  r = float(double(r) + kGuard);
  return double(r) - kGuard;
}

void resetFilter(Device& device);
void processFilter(Device& device);

}  // namespace fg
