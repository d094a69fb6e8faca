#include "engine/devices/noise_dynamics.h"

namespace fg {

void resetNoise(Device&) {}
void processNoise(Device&) {}
void processWaveshaper(Device&) {}
void resetCompressor(Device&) {}
void processCompressor(Device&) {}

}  // namespace fg
