#pragma once
// Bus input (DeviceType 532): a send bus written in the previous Block, or one side of the
// channel input (the channel sum, on the MasterChannel).

#include "engine/graph/device_unit.h"

namespace fg::busInput {

enum Param : int { kBus };
constexpr int kLeftChannelInput = 8;   // bus 8: the left of the channel input
constexpr int kRightChannelInput = 9;  // bus 9: the right

extern const DeviceUnit kUnit;

}  // namespace fg::busInput
