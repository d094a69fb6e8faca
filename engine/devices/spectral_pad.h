#pragma once
// Spectral pad generator (DeviceType 519): one long table built by an inverse FFT.

#include <cstdint>

#include "engine/graph/device_unit.h"

namespace fg::pad {

enum Param : int {
  kHarmonicCount,
  kBandwidth,
  kBandwidthScale,
  kFalloff,
  kHarmonicLevel1 = 4,  // harmonicLevel1..50
  kPhaseSeed = 54,
};
enum Input : int { kFrequencyIn };
constexpr int kMaxHarmonics = 50;

extern const DeviceUnit kUnit;

}  // namespace fg::pad

namespace fg {

// Table length in samples (2^18), about 5.9 seconds at 44100 Hz.
constexpr int kPadTableLength = 262144;

// Inspection for tests and tools: sample n of the built table (0 before the first build), and
// the read position of a voice.
double spectralPadTableSample(const Device& device, int n);
double spectralPadReadPosition(const Device& device, int voice);
// The table storage, to check that a rebuild reuses it (null before the first build).
const void* spectralPadTableStorage(const Device& device);
// Table builds run so far by every pad of the process, to check that a reset with unchanged
// parameters keeps its table.
uint64_t spectralPadTableBuilds();

// Makes the inverse transform configuration every pad shares (262144 twiddle factors) in the
// calling thread's mode; start-up does it beside the sawtooth tables, in round toward zero.
// Without it the first pad reset makes it.
void preparePadTransform();

}  // namespace fg
