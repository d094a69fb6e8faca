#pragma once
// Pitch and ratio conversion (DeviceType 523): moves a base signal by a control signal, by
// semitones (exponential) or by a plain product (linear).

#include "engine/graph/device_unit.h"

namespace fg::pitch {

enum Param : int { kConversion, kAmount };
enum Input : int { kBaseIn, kControlIn };

extern const DeviceUnit kUnit;

}  // namespace fg::pitch
