#include "engine/devices/output_pair.h"

#include "engine/graph/evaluate.h"

namespace fg::outputPair {
namespace {

void process(Device& d) noexcept {
  const float* left = pullInput(d, kLeftIn);
  const float* right = pullInput(d, kRightIn);
  float* out = d.target;
  for (int i = 0; i < kBlockFrames; ++i) {
    out[2 * i] = left[i];
    out[2 * i + 1] = right[i];
  }
}

constexpr ParamDescriptor kParams[] = {
    {"sendBus0", 0, 7, scale::k1, kFixed},        {"sendBus1", 0, 7, scale::k1, kFixed},
    {"sendBus2", 0, 7, scale::k1, kFixed},        {"sendBus3", 0, 7, scale::k1, kFixed},
    {"sendPostVolume0", 0, 1, scale::k1, kFixed}, {"sendPostVolume1", 0, 1, scale::k1, kFixed},
    {"sendPostVolume2", 0, 1, scale::k1, kFixed}, {"sendPostVolume3", 0, 1, scale::k1, kFixed},
};

// The sends are read by the block renderer, not by the device: a linked send input is evaluated
// for every voice and added into its bus, an unlinked one sends nothing.
constexpr DeviceInput kInputs[] = {
    {"left", Unlinked::zero},
    {"right", Unlinked::zero},
    {"send0", Unlinked::zero, "no send"},
    {"send1", Unlinked::zero, "no send"},
    {"send2", Unlinked::zero, "no send"},
    {"send3", Unlinked::zero, "no send"},
};

static_assert(paramsNamed(kParams, {{kSendBus0, "sendBus", kSends, 0},
                                    {kSendPostVolume0, "sendPostVolume", kSends, 0}}),
              "the Param enum and the parameters disagree");
static_assert(inputsNamed(kInputs,
                          {{kLeftIn, "left"}, {kRightIn, "right"}, {kSendIn0, "send", kSends, 0}}),
              "the Input enum and the inputs disagree");

}  // namespace

constinit const DeviceUnit kUnit{
    .type = 512,
    .name = "output",
    .summary = "Two mono signals into the stereo pair; as a Patch's output it also sends.",
    .params = kParams,
    .inputs = kInputs,
    .process = process};

}  // namespace fg::outputPair
