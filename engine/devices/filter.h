#pragma once
// Filter (DeviceType 516): per-voice resonant biquad, low-pass, high-pass and band-pass.

#include <cstdint>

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

enum FilterMode : int32_t { kLowPass = 0, kHighPass = 1, kBandPass = 2 };

// One voice's filter, laid over Device.state as 16 records in voice order.
struct FilterVoiceState {
  // b0, b1, b2, a1, a2; a1 and a2 are subtracted (denominator 1 + a1 z^-1 + a2 z^-2).
  float coefficients[5];
  float previousCoefficients[5];  // the set before the last recomputation
  uint8_t blendPending;           // set on the sample whose recomputation replaced a valid set
  float lastCutoff;               // cutoff (before clamping) of the current set; -1 after reset
  float lastResonance;
  int32_t lastMode;
  // Per-voice filter memory: the two previous inputs and outputs.
  float x1, x2;
  float y1, y2;
};

struct FilterState {
  FilterVoiceState voices[kMaxVoices];
};

// Replaces the voice's coefficient set for the mode (another mode keeps the set), the cutoff
// in Hz (clamped into 10..21950; NaN passes) and the resonance (already scaled by the mode
// factor). Every coefficient is stored through denormalGuard; a replaced set that was not the
// first since the reset asks for a blend.
void computeFilterCoefficients(FilterVoiceState& state, int mode, float cutoff, double resonance);

void resetFilter(Device& device);
void processFilter(Device& device);

}  // namespace fg
