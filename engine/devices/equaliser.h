#pragma once
// Equaliser (DeviceType 534): eight biquad bands in series.

#include "engine/song/patch.h"

namespace fg {

// Designs the coefficients of all eight bands (loading thread). The generic reset has already
// cleared the per-voice histories.
void resetEqualiser(Device& device);
void processEqualiser(Device& device);

}  // namespace fg
