#pragma once
// The guard that keeps feedback paths off denormal numbers.

namespace fg {

// Rounds to float, then adds and subtracts 2^-103 through a float: magnitudes below 2^-127
// become 0, and tiny values snap to multiples of 2^-126, so feedback paths never run on
// denormals. The filter, the reverb and the equaliser pass their feedback through it.
inline double denormalGuard(double v) {
  constexpr double kGuard = 0x1p-103;
  float r = float(v);
  r = float(double(r) + kGuard);
  return double(r) - kGuard;
}

}  // namespace fg
