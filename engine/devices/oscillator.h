#pragma once
// Oscillator (DeviceType 513): sine, triangle and band-limited sawtooth and pulse.

#include "engine/song/patch.h"

namespace fg {

// Builds the 64 shared band-limited sawtooth tables; once, at start-up, on the main thread.
void buildSawTables();

void processOscillator(Device& device);

}  // namespace fg
