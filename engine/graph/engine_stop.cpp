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
  if (StopMark* mark = device.patch ? device.patch->stopMark : nullptr) {
    // Several threads may reach a stop in one pass: the first to claim the status (never 0)
    // publishes its device, and whoever sees the device sees that status.
    int32_t none = 0;
    if (mark->status.compare_exchange_strong(none, status, std::memory_order_acq_rel))
      mark->device.store(&device, std::memory_order_release);
    return;
  }
  if (EngineStopHandler handler = installedHandler.load(std::memory_order_acquire))
    handler(describeEngineStop(device, status));
  std::fflush(nullptr);
  std::_Exit(status);
}

}  // namespace fg
