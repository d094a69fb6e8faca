#pragma once
// Arithmetic with mix (DeviceType 517): adds, multiplies or raises two scaled inputs and blends
// the result with the first input.

#include "engine/graph/device_unit.h"

namespace fg::arithmetic {

enum Param : int { kOperation, kOffsetA, kOffsetB, kGainA, kGainB, kMixLaw };
enum Input : int { kAIn, kBIn, kMixIn };

enum Operation : int { kAdd = 0, kMultiply = 1, kSignedPower = 2 };
enum MixLaw : int { kMixLinear = 0, kMixInverse = 1, kMixSquareRoot = 2, kMixInverseRoot = 3 };

// Exit status of the program when the device names an operation it does not have.
constexpr int kBadOperationExit = -20;

extern const DeviceUnit kUnit;

}  // namespace fg::arithmetic
