#pragma once
// Stereo output pair (DeviceType 512): two mono inputs into one stereo Block. As a Patch's
// output device it also names the four sends, which the block renderer reads.

#include "engine/graph/device_unit.h"

namespace fg::outputPair {

enum Param : int {
  kSendBus0 = 0,         // sendBus0..3: the bus each send adds into, 0..7
  kSendPostVolume0 = 4,  // sendPostVolume0..3: 1 scales the send by the channel volume
};
enum Input : int { kLeftIn = 0, kRightIn = 1, kSendIn0 = 2 };  // sends on inputs 2..5
constexpr int kSends = 4;

extern const DeviceUnit kUnit;

}  // namespace fg::outputPair
