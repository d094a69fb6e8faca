#pragma once
// Tempo (DeviceType 526): the song's tempo in beats per second.

#include "engine/graph/device_unit.h"

namespace fg::tempo {

extern const DeviceUnit kUnit;

}  // namespace fg::tempo
