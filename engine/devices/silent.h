#pragma once
// The DeviceTypes without processing (520, 525, 528, 531, 533, 536, 538, 541, 542): no
// parameters, no inputs, and an output that keeps the zeros it was made with.

#include <span>

#include "engine/graph/device_unit.h"

namespace fg::silent {

std::span<const DeviceUnit> units();

}  // namespace fg::silent
