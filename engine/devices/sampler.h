#pragma once
// Sampler (DeviceType 521): records part of its own Patch at load time, plays it back.

#include <cstdint>

#include "engine/graph/device_unit.h"

namespace fg::sampler {

enum Param : int {
  kNote,
  kOctave,
  kSampleLength,
  kSearchWidth,
  kRegionStart,
  kRegionEnd,
  kLoop,
  kRestartOnGate,
};
enum Input : int { kSourceIn, kFrequencyIn, kGateIn, kOffsetIn };

extern const DeviceUnit kUnit;

}  // namespace fg::sampler

namespace fg {

// Floats in the sample buffer: up to 176400 recorded samples (4 s) and a silent tail.
constexpr int kSampleBufferLength = 176410;

// Inspection for tests and tools.
struct SamplerRegion {
  int32_t loopStart;
  int32_t loopEnd;
};
SamplerRegion samplerRegion(const Device& device);
// The recording (kSampleBufferLength floats), or null before the first pre-render.
const float* samplerRecording(const Device& device);
double samplerPosition(const Device& device, int voice);

}  // namespace fg
