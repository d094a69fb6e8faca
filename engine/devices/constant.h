#pragma once
// Constant (DeviceType 524): one value on every sample.

#include "engine/graph/device_unit.h"

namespace fg::constant {

enum Param : int { kValue };

extern const DeviceUnit kUnit;

}  // namespace fg::constant
