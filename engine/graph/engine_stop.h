#pragma once
// The one way a device stops the engine: the song format gives some malformed devices an exit
// status of their own (an arithmetic device with an operation it does not have exits with -20).
// A song loaded to mark its stops (the library's, which must never end its host) records the
// stop in its StopMark and renders nothing more. Otherwise a program may install a handler that
// reports the stop its own way (songtool names the channel and device and exits with 2); without
// one, the process ends with the device's status.

#include "engine/model/patch.h"

namespace fg {

// What stopped the engine, for a handler's report.
struct EngineStop {
  const Device* device = nullptr;
  int channel = -1;      // the channel whose Patch holds the device, -1 if it has none
  int deviceIndex = -1;  // the device's place in its Patch
  int type = 0;          // its DeviceType
  int status = 0;        // the exit status the song format gives the stop
};

// Called by stopEngine on the thread that ran into the stop (a worker, the render thread, or the
// loading thread inside a sampler pre-render), possibly on several threads at once. It must end
// the process (std::_Exit); if it returns, the default stop follows. Other threads keep
// rendering until the process ends, so the handler must not touch the song or wait for them.
using EngineStopHandler = void (*)(const EngineStop& stop) noexcept;

// Installs the handler (null restores the default). Set it before the song loads.
void setEngineStopHandler(EngineStopHandler handler) noexcept;

// The stop as the handler sees it, without stopping: where the device sits and its status.
EngineStop describeEngineStop(const Device& device, int status) noexcept;

// A song that marks its stops: records the first one in the mark and returns, and the caller
// returns from its process routine (what it wrote no longer matters: the Block is not the
// song's). Any other song: hands the stop to the handler, then flushes standard output and ends
// the process at once with `status`. std::_Exit, not std::exit: the caller is a rendering
// thread, and static destructors must not run while other threads still read the engine's
// tables.
void stopEngine(const Device& device, int status) noexcept;

}  // namespace fg
