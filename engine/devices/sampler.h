#pragma once
// Sampler (DeviceType 521): records part of its own Patch at load time, plays it back.

#include <cstdint>

#include "engine/song/patch.h"

namespace fg {

// Floats in the sample buffer: up to 176400 recorded samples (4 s) and a silent tail.
constexpr int kSampleBufferLength = 176410;

// Records the graph behind input 0 as one held note and picks the playback region. Runs on the
// loading thread (round toward zero) once the Patch's links are set; the loader then resets
// every device of the Patch with full = false.
void prerenderSampler(Device& device, Patch& patch);
// Sets every voice's position: past the region in one-shot mode, at its start in loop mode.
void resetSampler(Device& device);
void processSampler(Device& device);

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
