#pragma once
// Voice frequency (DeviceType 522): the note frequency of a voice, in Hz.

#include "engine/graph/device_unit.h"

namespace fg::voiceFrequency {

enum Param : int { kUnused, kVoice };

extern const DeviceUnit kUnit;

}  // namespace fg::voiceFrequency
