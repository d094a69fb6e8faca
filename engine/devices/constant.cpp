#include "engine/devices/constant.h"

#include "engine/graph/evaluate.h"

namespace fg::constant {
namespace {

void process(Device& d) noexcept {
  // Read once per call, so one Block holds a single value throughout.
  const float v = d.param(kValue);
  float* out = d.target;
  for (int i = 0; i < kBlockFrames; ++i) out[i] = v;
}

// A 32-bit stored field: the value reaches +-2147483.647.
// A constant is read as anything, so dump keeps its level; a frequency may still be written in
// Hz or as a note length at the song's tempo (an LFO's rate: value 4Hz is 4.0, value 1/4 one
// cycle per beat).
double valueHertz(const int64_t*, int64_t level) {
  return scaledLevel(level, scale::k1Over1000);
}
constexpr ParamMeaning kValueHertz{.quantity = Quantity::frequency,
                                   .measure = valueHertz,
                                   .tolerance = kFrequencyTolerance,
                                   .noteLength = true,
                                   .printed = false};

constexpr ParamDescriptor kParams[] = {
    {"value", -2147483647, 2147483647, scale::k1Over1000, kFixed, &kValueHertz},
};

static_assert(paramsNamed(kParams, {{kValue, "value"}}),
              "the Param enum and the parameters disagree");

}  // namespace

constinit const DeviceUnit kUnit{.type = 524,
                                 .name = "constant",
                                 .summary = "One value on every sample.",
                                 .params = kParams,
                                 .process = process};

}  // namespace fg::constant
