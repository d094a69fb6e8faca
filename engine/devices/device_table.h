#pragma once
// The one dispatch table from DeviceType to device unit. The evaluator and the loader know
// devices only through it.

#include "engine/song/patch.h"

namespace fg {

using ProcessFn = void (*)(Device& device);
using ResetFn = void (*)(Device& device);
// Runs once while the Patch loads, after its links are set (the sampler's recording).
using PrerenderFn = void (*)(Device& device, Patch& patch);

struct DeviceUnit {
  ProcessFn process = nullptr;      // null: the output keeps its zeros
  ResetFn reset = nullptr;          // the type's own reset, after the generic one
  PrerenderFn prerender = nullptr;  // only the sampler has one
};

// The unit of a DeviceType 512..767 (types without processing have an empty unit).
const DeviceUnit& deviceUnit(int deviceType);

// Start-up work of the device library that must run once, on the main thread, before any song
// is loaded (the oscillator's shared tables).
void prepareDeviceLibrary();

}  // namespace fg
