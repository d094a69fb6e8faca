/*
 * Copies one of several input signals to the output, chosen anew for each Block from the index of
 * the voice being rendered. Both units share one process function, one input table and one
 * summary; the parameter table belongs to the first unit alone, and process never reads it.
 */
#include "engine/devices/selector.h"

#include "engine/graph/evaluate.h"

namespace fg::selector {
namespace {

// Only the selected input is pulled.
void process(Device& d) noexcept {
  const int v = d.context->voiceIndex;
  // Bounded from above only, so voiceIndex must not be negative: voice 3 gives 3, voice 7 gives 5.
  const int k = v < kInputs - 1 ? v : kInputs - 1;
  const float* in = pullInput(d, k);
  float* out = d.target;
  for (int i = 0; i < kBlockFrames; ++i) out[i] = in[i];
}

constexpr ParamDescriptor kParams[] = {
    {"unused", 0, 65535, scale::k1, kModulatable},
};

constexpr DeviceInput kVoiceInputs[kInputs] = {
    {"voice0", Unlinked::zero}, {"voice1", Unlinked::zero}, {"voice2", Unlinked::zero},
    {"voice3", Unlinked::zero}, {"voice4", Unlinked::zero}, {"voice5up", Unlinked::zero},
};

constexpr const char* kSummary =
    "Each voice reads its own input: voice v input v, from 5 on input 5.";

static_assert(paramsNamed(kParams, {{kUnused, "unused"}}),
              "the Param enum and the parameters disagree");
// Five names numbered from 0, then voice5up at index 5. A change to kInputs has to be carried into
// kVoiceInputs as well.
static_assert(inputsNamed(kVoiceInputs, {{0, "voice", kInputs - 1, 0}, {kInputs - 1, "voice5up"}}),
              "the Input enum and the inputs disagree");

}  // namespace

constinit const DeviceUnit kUnit{.type = 527,
                                 .name = "selector",
                                 .summary = kSummary,
                                 .params = kParams,
                                 .inputs = kVoiceInputs,
                                 .process = process};
constinit const DeviceUnit kPlainUnit{.type = 543,
                                      .name = "selectorPlain",
                                      .summary = kSummary,
                                      .inputs = kVoiceInputs,
                                      .process = process};

}  // namespace fg::selector
