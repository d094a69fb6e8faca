#pragma once
// Sampler (DeviceType 521): records part of its own Patch at load time, plays it back.

#include "engine/song/patch.h"

namespace fg {

void prerenderSampler(Device& device, Patch& patch);
void resetSampler(Device& device);
void processSampler(Device& device);

}  // namespace fg
