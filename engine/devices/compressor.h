#pragma once
// Compressor (DeviceType 537): scales a signal by a gain that follows a detector signal (its
// key), so a channel can duck under another.

#include "engine/graph/device_unit.h"

namespace fg::compressor {

enum Param : int { kThresholdDb, kSlope, kAttackMs, kReleaseMs };
enum Input : int { kSignalIn, kKeyIn };

extern const DeviceUnit kUnit;

}  // namespace fg::compressor
