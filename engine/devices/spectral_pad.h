#pragma once
// Spectral pad generator (DeviceType 519): one long table built by an inverse FFT.

#include "engine/song/patch.h"

namespace fg {

void resetSpectralPad(Device& device);
void processSpectralPad(Device& device);

}  // namespace fg
