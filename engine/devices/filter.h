#pragma once
// Filter (DeviceType 516): per-voice resonant biquad, low-pass, high-pass and band-pass.

#include <cstdint>

#include "engine/dsp/denormal_guard.h"
#include "engine/graph/device_unit.h"

namespace fg::filter {

enum Param : int { kFilterMode, kCutoff, kResonance, kCutoffDepth, kResonanceDepth };
enum Input : int { kSignalIn, kCutoffIn, kResonanceIn };

extern const DeviceUnit kUnit;

}  // namespace fg::filter

namespace fg {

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

// float(denormalGuard(y)), the filter's stored output. In round to nearest a float r = float(y)
// of magnitude 2^-78 or more is the result itself: 2^-103 is less than half an ulp of r, so
// r + 2^-103 rounds back to r, and so does r - 2^-103. Smaller magnitudes, NaN, and the other
// modes (round toward zero moves a negative r by an ulp: a sampler pre-render) run the guard in
// full. `nearest`: the thread rounds to nearest.
inline float guardedFloat(double y, bool nearest) {
  const float r = float(y);
  if (nearest && (r >= 0x1p-78f || r <= -0x1p-78f)) return r;
  return float(denormalGuard(y));
}

// Replaces the voice's coefficient set for the mode (another mode keeps the set), the cutoff
// in Hz (clamped into 10..21950; NaN passes) and the resonance (already scaled by the mode
// factor). Every coefficient is stored through denormalGuard; a replaced set that was not the
// first since the reset asks for a blend.
void computeFilterCoefficients(FilterVoiceState& state, int mode, float cutoff, double resonance);

}  // namespace fg
