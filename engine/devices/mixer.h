#pragma once
// Four-input mixer (DeviceType 540): the sum of four inputs, each with its own gain.

#include "engine/graph/device_unit.h"

namespace fg::mixer {

enum Param : int { kGain0 = 0 };  // gain0..gain3
constexpr int kInputs = 4;

extern const DeviceUnit kUnit;

}  // namespace fg::mixer
