#pragma once
// Spectral pad generator (DeviceType 519): one long table built by an inverse FFT.

#include "engine/song/patch.h"

namespace fg {

// Table length in samples (2^18), about 5.9 seconds at 44100 Hz.
constexpr int kPadTableLength = 262144;

// Builds the table and the voices' start positions (loading thread, round toward zero). The
// buffers and the FFT configuration are made by the first build after a full reset and reused
// by every later one.
void resetSpectralPad(Device& device);
void processSpectralPad(Device& device);

// Inspection for tests and tools: sample n of the built table (0 before the first build), and
// the read position of a voice.
double spectralPadTableSample(const Device& device, int n);
double spectralPadReadPosition(const Device& device, int voice);
// The table storage, to check that a rebuild reuses it (null before the first build).
const void* spectralPadTableStorage(const Device& device);

}  // namespace fg
