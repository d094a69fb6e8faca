#pragma once
// Envelope (DeviceType 514): ADSR with power-law segments.

#include "engine/song/patch.h"

namespace fg {

void resetEnvelope(Device& device);
void processEnvelope(Device& device);

}  // namespace fg
