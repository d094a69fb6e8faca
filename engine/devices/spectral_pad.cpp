#include "engine/devices/spectral_pad.h"

namespace fg {

void resetSpectralPad(Device&) {}
void processSpectralPad(Device&) {}

}  // namespace fg
