#pragma once
// Reverb (DeviceType 515): eight damped combs and four allpasses per voice.

#include <cstdint>

#include "engine/graph/device_unit.h"

namespace fg::reverb {

enum Param : int { kWetLevel, kRoomSize, kCombFeedback, kAllpassFeedback, kBrightness, kMix };
enum Input : int { kSignalIn };

extern const DeviceUnit kUnit;

}  // namespace fg::reverb

namespace fg {

// The delay lengths of one Block, in samples.
struct ReverbLengths {
  int32_t comb[8];
  int32_t allpass[4];
};

// Lengths for a room size: the size in samples and every length are converted with the
// thread's rounding (to nearest during playback, toward zero inside a sampler pre-render),
// then clamped to 0..maxComb and 0..maxAllpass.
ReverbLengths reverbLengths(float roomSize, int32_t maxComb, int32_t maxAllpass);

// The comb buffer length of each line, in floats, that the device allocated: enough for every
// room size its stored value and modulation end points reach, at most 220500.
int32_t reverbCombCapacity(const Device& device);

}  // namespace fg
