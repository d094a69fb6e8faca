#pragma once
// Memoised pull evaluation of a Patch's device graph for one voice, and the operations that
// every device shares: input pulls, modulation by controller, resets and gate edges.

#include "engine/graph/constant_signals.h"
#include "engine/graph/device_unit.h"
#include "engine/graph/voice_context.h"
#include "engine/model/patch.h"

namespace fg {

constexpr int kVelocityController = 8;

// The one way to obtain a device's output for a voice: processes the device at most once per
// EvaluationId. A link back to a device whose evaluation is in progress (a feedback loop)
// yields its buffer as it stands.
const float* evaluateDevice(Device& device, const VoiceContext& context);

// What an unlinked input reads, for the voice being evaluated.
inline const float* unlinkedSignal(Unlinked kind, const VoiceContext& context) {
  switch (kind) {
    case Unlinked::one:
      return OneSignal;
    case Unlinked::gate:
      return context.gate;
    case Unlinked::zero:
      break;
  }
  return ZeroSignal;
}

// The output of input k, evaluated with the device's current context; an unlinked input reads
// what the device's record gives for it (zeros for a slot the record does not list).
inline const float* pullInput(Device& device, int k) {
  if (Device* input = device.inputs[k]) return evaluateDevice(*input, *device.context);
  const auto slots = device.unit->inputs;
  if (size_t(k) >= slots.size()) return ZeroSignal;
  return unlinkedSignal(slots[size_t(k)].unlinked, *device.context);
}

// Sets every modulatable parameter bound to `controllerId` for the controller value x.
void modulate(Device& device, int controllerId, float x);

// Lists the Patch's modulatable slots (Patch.bindings) so that modulatePatch need not walk every
// device's descriptors. Run once the devices and their bindings are final, before rendering.
void bindControllers(Patch& patch);

// modulate for every device of the Patch, in effect: each slot's value depends only on its own
// fields and x, so the order of the slots does not matter.
void modulatePatch(Patch& patch, int controllerId, float x);

// Fills a VoiceContext for voice v of the Patch (tempo, frequencies, gate signal, buses).
void buildVoiceContext(const Patch& patch, VoiceContext& context, int v);

// Generic reset (state cleared unless a keep-state type with full = false; gate detectors
// cleared) followed by the DeviceType's own reset.
void resetDevice(Device& device, bool full);

enum Edge : int { kNoEdge = 0, kRisingEdge = 1, kFallingEdge = 2 };

// Gate edges with hysteresis between 0.00009 and 0.00011. The thresholds are doubles (no
// single-precision marking), so a float gate sample is compared after widening.
inline int detectEdge(GateEdgeDetector& d, float x) {
  int result = kNoEdge;
  if (d.previous <= 0.00009 && x > 0.00011) {
    d.high = 1;
    result = kRisingEdge;
  } else if (d.previous > 0.00011 && x <= 0.00009) {
    d.high = 0;
    result = kFallingEdge;
  }
  d.previous = x;
  return result;
}

}  // namespace fg
