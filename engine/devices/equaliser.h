#pragma once
// Equaliser (DeviceType 534): eight biquad bands in series.

#include "engine/song/patch.h"

namespace fg {

void resetEqualiser(Device& device);
void processEqualiser(Device& device);

}  // namespace fg
