#pragma once
// Envelope (DeviceType 514): ADSR with power-law segments.

#include <cstdint>

#include "engine/song/patch.h"

namespace fg {

// The level at t seconds after the note start, released at tr seconds (negative while the gate
// is held). Times in seconds, S the sustain level, ca/cd/cr the segment exponents. Sets
// `finished` once the release has run out. Every "later than" comparison is strict.
double envelopeCurve(float t, float tr, float A, float D, float S, float R, float ca, float cd,
                     float cr, uint8_t& finished, bool releaseAtOnce);

void resetEnvelope(Device& device);
void processEnvelope(Device& device);

}  // namespace fg
