#pragma once
// The in-memory Patch of a channel: its Devices, their parameter slots and gate detectors, and
// the per-voice note state that the sequencer writes and the renderer reads.

#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <type_traits>
#include <vector>

#include "engine/dsp/buffer_store.h"
#include "engine/model/block.h"
#include "engine/model/param_descriptor.h"
#include "engine/model/song_image.h"

namespace fg {

struct VoiceContext;
struct Patch;
struct Device;
// A DeviceType's record (its parameters, inputs and routines), defined by the graph layer and
// filled in by the device library. A Device reaches its record through the pointer the loader
// sets, so nothing below the device library needs to know any device.
struct DeviceUnit;

// Where a song records a device's stop (an arithmetic device with an operation it does not have)
// when its owner asked to be told instead of having the process end: the first stop wins, and
// the renders of the pass that reached it end early. Read once the pass is over.
struct StopMark {
  std::atomic<const Device*> device{nullptr};
  std::atomic<int32_t> status{0};
  bool reached() const { return device.load(std::memory_order_acquire) != nullptr; }
};

struct ParamSlot {
  int32_t rawAtOne = 0;    // modulatable: stored value at controller 1.0
  int32_t rawAtZero = 0;   // modulatable: stored value at controller 0.0
  int32_t controller = 0;  // modulatable: the ControllerId that drives it
  int32_t raw = 0;         // the stored value, an unsigned offset from the minimum
  float value = 0.0f;      // the current value; process routines read this
};

struct GateEdgeDetector {
  float previous = 0.0f;  // the last gate sample seen
  uint8_t high = 0;       // 1 after a rising edge, 0 after a falling edge
};

constexpr size_t kDeviceStateBytes = 4416;

struct Device {
  Device() = default;
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;

  ParamSlot params[kMaxParams];
  int32_t type = 512;
  const DeviceUnit* unit = nullptr;             // the type's record; set when the device is made
  alignas(16) float output[kStereoBlock] = {};  // mono devices use the first 150
  float* target = nullptr;                      // where the process routine writes
  uint32_t lastEvaluation = 0;                  // EvaluationId of the last evaluation started
  Device* inputs[kDeviceInputs] = {};           // null = unlinked
  const VoiceContext* context = nullptr;        // the evaluation in progress
  GateEdgeDetector gateDetectors[kMaxVoices];
  // Private state of the DeviceType; its layout is each device's own (see deviceState).
  alignas(16) unsigned char state[kDeviceStateBytes] = {};
  Patch* patch = nullptr;  // the Patch that holds the device
  BufferStore buffers;     // the lines and tables the state record points into

  float param(int i) const { return params[i].value; }
};

// The state record of a device type, laid over Device.state. The record must be a plain
// aggregate: the generic reset clears it with zero bytes.
template <class T>
constexpr bool kIsDeviceStateRecord =
    sizeof(T) <= kDeviceStateBytes&& std::is_trivially_copyable_v<T> && alignof(T) <= 16;

template <class T>
T& deviceState(Device& d) {
  static_assert(kIsDeviceStateRecord<T>, "device state must be plain data of at most 4416 bytes");
  return *std::launder(reinterpret_cast<T*>(d.state));
}
template <class T>
const T& deviceState(const Device& d) {
  static_assert(kIsDeviceStateRecord<T>, "device state must be plain data of at most 4416 bytes");
  return *std::launder(reinterpret_cast<const T*>(d.state));
}

// A modulatable parameter slot of one of a Patch's devices, with the descriptor that scales it:
// modulation walks these instead of every device's descriptor list.
struct ParamBinding {
  ParamSlot* slot;
  const ParamDescriptor* descriptor;
};

struct Patch {
  Patch() = default;
  Patch(const Patch&) = delete;
  Patch& operator=(const Patch&) = delete;

  uint8_t deviceCount = 0;
  std::vector<std::unique_ptr<Device>> devices;  // stream order

  const float* channelInput = nullptr;  // set at the start of every Block
  const float* sendBuses = nullptr;     // the bank written in the previous Block

  // Per-voice note state.
  uint8_t noteStarted[kMaxVoices] = {};
  uint8_t gateDropped[kMaxVoices] = {};
  uint8_t gateOn[kMaxVoices] = {};
  float frequency[kMaxVoices] = {};
  uint8_t velocity[kMaxVoices] = {};

  int32_t activeVoices = 0;
  int32_t tempo = 0;
  uint32_t evaluationCounter = 0;
  // EvaluationIds of the Patch's sampler pre-renders. They start far above the block
  // renderer's (which count 1, 2, 3, ...), so the two never collide, and they are the Patch's
  // own: two Engines may load at once, and load the same song alike.
  uint32_t prerenderEvaluation = 1u << 30;

  // The channel's note column count, known while the Patch loads: devices with per-voice
  // buffers read it in their resets.
  int32_t voiceCount = 0;
  // The channel that holds the Patch, so a report about one of its devices can name it.
  int32_t channel = -1;
  // The song's mark for a device's stop, or null: a stop then ends the process (engine_stop.h).
  StopMark* stopMark = nullptr;
  // The channel's generator for coloured noise, shared by every noise device of the Patch and
  // by a sampler pre-render in it. Owned by the channel so that output does not depend on the
  // thread that renders it.
  uint32_t noiseState = 1;

  // Every modulatable slot of the devices, those bound to the velocity controller first;
  // made once the Patch is complete (bindControllers), before it renders.
  std::vector<ParamBinding> bindings;
  int32_t velocityBindings = 0;
  bool bound = false;

  Device* outputDevice() const { return devices.empty() ? nullptr : devices[0].get(); }
};

}  // namespace fg
