/*
 * Builds a Patch by hand and evaluates its devices one at a time. The constructor gives the Patch
 * and the VoiceContext the same starting values, the add overloads append devices whose parameters
 * all go through setStored, and render evaluates one device under a new evaluation id. Loading
 * steps run under round-toward-zero and rendering under round-to-nearest, and the caller's mode
 * comes back when each call ends.
 */
#include "support/device_harness.h"

#include <memory>

#include "engine/devices/device_list.h"

namespace fg::test {

DeviceHarness::DeviceHarness(int voiceCount) {
  ensureEngineReady();
  patch_.voiceCount = voiceCount;
  patch_.channelInput = ZeroSignal;
  patch_.sendBuses = ZeroSignal;
  patch_.tempo = 120;
  context_.tempo = 120;
  context_.voiceCount = voiceCount;
  context_.channelInput = ZeroSignal;
  context_.sendBuses = ZeroSignal;
}

Device& DeviceHarness::add(int type) {
  return add(type, std::initializer_list<int64_t>{});
}

Device& DeviceHarness::add(int type, std::initializer_list<int64_t> stored) {
  auto device = std::make_unique<Device>();
  device->type = type;
  device->unit = &deviceUnit(type);
  device->patch = &patch_;
  // Every parameter the type describes starts at stored 0. The list may be shorter than that but
  // not longer, since setStored indexes without a check.
  for (size_t i = 0; i < device->unit->params.size(); ++i) setStored(*device, int(i), 0);
  int i = 0;
  for (int64_t s : stored) setStored(*device, i++, s);
  // The Patch holds devices by pointer, so references and links stay valid as the list grows.
  patch_.devices.push_back(std::move(device));
  patch_.deviceCount = uint8_t(patch_.devices.size());
  return *patch_.devices.back();
}

Device& DeviceHarness::add(int type, std::initializer_list<Stored> named) {
  Device& device = add(type);
  for (const Stored& s : named) setStored(device, s.index, s.value);
  return device;
}

void DeviceHarness::setStored(Device& d, int index, int64_t stored) {
  ScopedRounding loading(FE_TOWARDZERO);
  const ParamDescriptor& p = d.unit->params[size_t(index)];
  const uint32_t raw = uint32_t(stored);
  d.params[index].raw = int32_t(raw);
  // Unsigned arithmetic wraps instead of overflowing. Stored 10 with minimum -64 gives -54, which
  // is then scaled.
  const int32_t shifted = int32_t(raw + uint32_t(p.minimum));
  d.params[index].value = float(double(shifted) * double(p.scale));
}

void DeviceHarness::bind(Device& d, int index, int controller, int32_t rawAtZero,
                         int32_t rawAtOne) {
  d.params[index].controller = controller;
  d.params[index].rawAtZero = rawAtZero;
  d.params[index].rawAtOne = rawAtOne;
}

void DeviceHarness::resetAll(bool full) {
  ScopedRounding loading(FE_TOWARDZERO);
  for (auto& d : patch_.devices) resetDevice(*d, full);
}

const float* DeviceHarness::render(Device& d, int v, const float* gate) {
  ScopedRounding playing(FE_TONEAREST);
  context_.evaluationId = nextId_++;
  context_.voiceIndex = v;
  context_.gate = gate ? gate : ZeroSignal;
  return evaluateDevice(d, context_);
}

}  // namespace fg::test
