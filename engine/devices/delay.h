#pragma once
// Delay (DeviceType 529): a 32768-sample line per voice with a modulated read position and
// optional feedback.

#include <cstdint>

#include "engine/graph/device_unit.h"

namespace fg::delay {

enum Param : int { kDelayTime, kModDepth, kFeedback, kFeedbackOn };
enum Input : int { kSignalIn, kModulationIn };

extern const DeviceUnit kUnit;

}  // namespace fg::delay

namespace fg {

// A read-only view of per-voice state for tests and tools: a delay's write position never shows
// in its output (the line is read relative to it), so a test can only see it here.
uint32_t delayWritePosition(const Device& device, int voice);

// The read position's operand y taken modulo the line (32768 samples), as fmod(y, 32768)
// computes it: bit for bit the same in every rounding mode.
double wrapDelayPosition(double y);

}  // namespace fg
