#pragma once
// Envelope (DeviceType 514): ADSR with power-law segments.

#include <cstdint>

#include "engine/graph/device_unit.h"

namespace fg::envelope {

enum Param : int {
  kUnused,
  kAttack,
  kDecay,
  kSustain,
  kRelease,
  kTimeScale,
  kAttackCurve,
  kDecayCurve,
  kReleaseCurve,
  kResumeFromLevel,
  kReleaseAtOnce,
};
enum Input : int { kGateIn };

extern const DeviceUnit kUnit;

}  // namespace fg::envelope

namespace fg {

// The level at t seconds after the note start, released at tr seconds (negative while the gate
// is held). Times in seconds, S the sustain level, ca/cd/cr the segment exponents. Sets
// `finished` once the release has run out. Every "later than" comparison is strict.
double envelopeCurve(float t, float tr, float A, float D, float S, float R, float ca, float cd,
                     float cr, uint8_t& finished, bool releaseAtOnce);

}  // namespace fg
