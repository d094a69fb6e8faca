/*
 * Evaluates a patch's device graph on demand, one voice at a time, and resets devices. A caller
 * raises the patch's evaluationCounter, applies modulation, builds a VoiceContext, then asks for a
 * device's output. The counter travels as evaluationId, which decides whether a device runs or
 * hands back its buffer.
 */
#include "engine/render/evaluate.h"

#include <cstring>

#include "engine/devices/device_table.h"
#include "engine/render/constant_signals.h"

namespace fg {

const float* evaluateDevice(Device& device, const VoiceContext& context) {
  device.context = &context;
  if (device.type < kFirstDeviceType || device.type > kLastDeviceType) return device.output;
  device.target = device.output;
  // The sends build their context with the voice's counter, so a device both reach runs once.
  if (context.evaluationId == device.lastEvaluation) return device.output;
  // Recorded before processing, so a feedback link back to this device sees it as evaluated
  // and reads its buffer instead of recursing.
  device.lastEvaluation = context.evaluationId;
  if (ProcessFn process = deviceUnit(device.type).process) process(device);
  return device.output;
}

void modulate(Device& device, int controllerId, float x) {
  const auto list = descriptors(device.type);
  for (size_t i = 0; i < list.size(); ++i) {
    const ParamDescriptor& d = list[i];
    ParamSlot& slot = device.params[i];
    if (!d.modulatable || slot.controller != controllerId) continue;
    // With rawAtZero 10, rawAtOne 30, x 0.5, minimum 4 and scale 0.5, r is 20, shifted 24 and
    // value 12.
    const float r =
        float(double(slot.rawAtZero) + double(slot.rawAtOne - slot.rawAtZero) * double(x));
    const float shifted = float(double(r) + double(d.minimum));
    slot.value = float(double(shifted) * double(d.scale));
  }
}

void buildVoiceContext(const Patch& patch, VoiceContext& context, int v) {
  context.tempo = patch.tempo;
  context.voiceCount = patch.activeVoices;
  for (int i = 0; i < patch.activeVoices && i < kMaxVoices; ++i)
    context.voiceFrequencies[i] = patch.frequency[i];
  context.voiceIndex = v;
  context.evaluationId = patch.evaluationCounter;
  context.channelInput = patch.channelInput;
  context.sendBuses = patch.sendBuses;
  // renderChannel clears both flags after the Block, so a retrigger or pulse gate lasts one Block.
  if (patch.gateOn[v])
    context.gate = patch.gateDropped[v] ? RetriggerGate : OneSignal;
  else
    context.gate = patch.noteStarted[v] ? PulseGate : ZeroSignal;
}

bool isKeepStateType(int type) {
  return type == 515 || type == 519 || type == 521 || type == 529 || type == 530;
}

void resetDevice(Device& device, bool full) {
  if (full || !isKeepStateType(device.type)) std::memset(device.state, 0, sizeof device.state);
  for (GateEdgeDetector& g : device.gateDetectors) g = GateEdgeDetector{};
  // Runs last, so the hook's own settings survive the clearing above.
  if (ResetFn reset = deviceUnit(device.type).reset) reset(device);
}

}  // namespace fg
