/*
 * Ends the process on behalf of a device, giving an installed handler the first say. The handler
 * sits in one atomic pointer, since several threads may run into a stop at once.
 */
#include "engine/graph/engine_stop.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace fg {
namespace {

std::atomic<EngineStopHandler> installedHandler{nullptr};

}  // namespace

void setEngineStopHandler(EngineStopHandler handler) noexcept {
  installedHandler.store(handler, std::memory_order_release);
}

EngineStop describeEngineStop(const Device& device, int status) noexcept {
  EngineStop stop;
  stop.device = &device;
  stop.type = device.type;
  stop.status = status;
  if (const Patch* patch = device.patch) {
    stop.channel = patch->channel;
    // A device absent from its Patch's list leaves deviceIndex at -1.
    for (size_t i = 0; i < patch->devices.size(); ++i)
      if (patch->devices[i].get() == &device) stop.deviceIndex = int(i);
  }
  return stop;
}

void stopEngine(const Device& device, int status) noexcept {
  if (EngineStopHandler handler = installedHandler.load(std::memory_order_acquire))
    handler(describeEngineStop(device, status));
  // std::_Exit need not flush open streams, so buffered output could be lost without this.
  std::fflush(nullptr);
  std::_Exit(status);
}

}  // namespace fg
