/*
 * Copies one Block from the voice context into the device's target, choosing the source by a
 * single parameter; it pulls no inputs and keeps no state.
 */
#include "engine/devices/bus_input.h"

#include "engine/graph/evaluate.h"
#include "engine/model/song.h"

namespace fg::busInput {
namespace {

void process(Device& d) noexcept {
  const int bus = int(d.param(kBus));
  const VoiceContext& c = *d.context;
  float* out = d.target;
  if (bus >= 0 && bus < kSendBusCount) {
    // Send buses lie end to end, one Block each: bus 2 starts at 2 * kBlockFrames.
    const float* in = c.sendBuses + bus * kBlockFrames;
    for (int i = 0; i < kBlockFrames; ++i) out[i] = in[i];
  } else if (bus == kLeftChannelInput || bus == kRightChannelInput) {
    // Left and right samples alternate, so bus 9 starts at index 1 and reads 1, 3, 5 and so on.
    const float* in = c.channelInput + (bus - kLeftChannelInput);
    for (int i = 0; i < kBlockFrames; ++i) out[i] = in[2 * i];
  } else {
    // Stored values above 9 name no source.
    for (int i = 0; i < kBlockFrames; ++i) out[i] = 0.0f;
  }
}

constexpr ParamDescriptor kParams[] = {
    {"bus", 0, 9, scale::k1, kFixed},
};

static_assert(paramsNamed(kParams, {{kBus, "bus"}}), "the Param enum and the parameters disagree");

}  // namespace

constinit const DeviceUnit kUnit{
    .type = 532,
    .name = "busInput",
    .summary = "Reads a send bus (0..7) or the left (8) or right (9) channel input.",
    .params = kParams,
    .process = process};

}  // namespace fg::busInput
