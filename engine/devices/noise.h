#pragma once
// Noise (DeviceType 518): white noise from the device's own generator, or coloured noise from
// the channel's generator through three low-passes.

#include "engine/graph/device_unit.h"

namespace fg::noise {

enum Param : int { kFiltered };

extern const DeviceUnit kUnit;

}  // namespace fg::noise
