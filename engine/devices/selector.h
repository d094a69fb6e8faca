#pragma once
// Per-voice input selector (DeviceTypes 527 and 543): voice v reads input v, voices from 5 on
// read input 5. The two types differ only in 527's parameter, which has no effect.

#include "engine/graph/device_unit.h"

namespace fg::selector {

enum Param : int { kUnused };
constexpr int kInputs = 6;  // inputs 0..5

extern const DeviceUnit kUnit;       // 527
extern const DeviceUnit kPlainUnit;  // 543

}  // namespace fg::selector
