/*
 * Evaluates devices on demand for one voice and turns controller values into parameter values.
 * buildVoiceContext describes the voice, and evaluateDevice hands that context to the device it
 * renders. bindControllers flattens the modulatable parameters into one list, which modulatePatch
 * then walks instead of visiting every device.
 */
#include "engine/graph/evaluate.h"

#include <cstring>

namespace fg {

const float* evaluateDevice(Device& device, const VoiceContext& context) {
  device.context = &context;
  if (device.type < kFirstDeviceType || device.type > kLastDeviceType) return device.output;
  device.target = device.output;
  // However many links read a device, it renders once per evaluationId. The id must therefore
  // change between voices, or the second would get the first one's output.
  if (context.evaluationId == device.lastEvaluation) return device.output;
  // Recorded before processing, so a feedback link back to this device sees it as evaluated
  // and reads its buffer instead of recursing.
  device.lastEvaluation = context.evaluationId;
  if (ProcessFn process = device.unit ? device.unit->process : nullptr) process(device);
  return device.output;
}

namespace {

// With raw ends 10 and 30, minimum -4 and scale 0.5, x = 0.5 gives 20, then 16, then 8. Each step
// rounds to float, so merging them could change the last bits.
void modulateSlot(ParamSlot& slot, const ParamDescriptor& d, float x) {
  const float r =
      float(double(slot.rawAtZero) + double(slot.rawAtOne - slot.rawAtZero) * double(x));
  const float shifted = float(double(r) + double(d.minimum));
  slot.value = float(double(shifted) * double(d.scale));
}

}  // namespace

void modulate(Device& device, int controllerId, float x) {
  if (!device.unit) return;
  const auto list = device.unit->params;
  for (size_t i = 0; i < list.size(); ++i) {
    const ParamDescriptor& d = list[i];
    ParamSlot& slot = device.params[i];
    if (!d.modulatable || slot.controller != controllerId) continue;
    modulateSlot(slot, d, x);
  }
}

void bindControllers(Patch& patch) {
  patch.bindings.clear();
  // The first pass gathers the velocity-controlled slots, so they form a prefix of
  // velocityBindings entries and a velocity change need not walk the rest. The bindings point into
  // the devices' params, so rebuild them if the devices or a slot's controller change.
  for (int pass = 0; pass < 2; ++pass) {
    for (auto& device : patch.devices) {
      if (!device->unit) continue;
      const auto list = device->unit->params;
      for (size_t i = 0; i < list.size() && i < size_t(kMaxParams); ++i) {
        if (!list[i].modulatable) continue;
        ParamSlot& slot = device->params[i];
        if ((slot.controller == kVelocityController) == (pass == 0))
          patch.bindings.push_back(ParamBinding{&slot, &list[i]});
      }
    }
    if (pass == 0) patch.velocityBindings = int32_t(patch.bindings.size());
  }
  patch.bound = true;
}

void modulatePatch(Patch& patch, int controllerId, float x) {
  if (!patch.bound) {
    for (auto& d : patch.devices) modulate(*d, controllerId, x);
    return;
  }
  const size_t n =
      controllerId == kVelocityController ? size_t(patch.velocityBindings) : patch.bindings.size();
  for (size_t i = 0; i < n; ++i) {
    const ParamBinding& b = patch.bindings[i];
    if (b.slot->controller == controllerId) modulateSlot(*b.slot, *b.descriptor, x);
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
  // A held gate that dropped reads 0 for one sample, so the new note still shows a rising edge. A
  // note started but no longer held still gets its one-sample pulse.
  if (patch.gateOn[v])
    context.gate = patch.gateDropped[v] ? RetriggerGate : OneSignal;
  else
    context.gate = patch.noteStarted[v] ? PulseGate : ZeroSignal;
}

void resetDevice(Device& device, bool full) {
  const DeviceUnit* unit = device.unit;
  // A full reset clears the record even for a type that keeps state. The type's own reset runs
  // last, on top of the cleared fields.
  if (full || !(unit && unit->keepsState)) std::memset(device.state, 0, sizeof device.state);
  for (GateEdgeDetector& g : device.gateDetectors) g = GateEdgeDetector{};
  if (ResetFn reset = unit ? unit->reset : nullptr) reset(device);
}

}  // namespace fg
