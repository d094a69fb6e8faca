#pragma once
// Equaliser (DeviceType 534): eight biquad bands in series.

#include "engine/graph/device_unit.h"

namespace fg::equaliser {

constexpr int kBands = 8;

// Four groups of eight: band b uses kBandType0 + b, kBandFrequency0 + b, kBandGain0 + b and
// kBandQ0 + b.
enum Param : int {
  kBandType0 = 0,
  kBandFrequency0 = kBands,
  kBandGain0 = 2 * kBands,
  kBandQ0 = 3 * kBands,
};
enum Input : int { kSignalIn };

// Band types with coefficients; -1 (off) and every other type pass the signal through.
enum BandType : int { kOff = -1, kPeaking = 0, kLowShelf = 1, kHighShelf = 2 };

extern const DeviceUnit kUnit;

}  // namespace fg::equaliser
