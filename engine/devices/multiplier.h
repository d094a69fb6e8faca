#pragma once
// Multiplier (DeviceType 539): the product of two inputs.

#include "engine/graph/device_unit.h"

namespace fg::multiplier {

enum Input : int { kAIn, kBIn };

extern const DeviceUnit kUnit;

}  // namespace fg::multiplier
