#include "engine/devices/mixer.h"

#include <algorithm>
#include <cmath>

#include "engine/graph/evaluate.h"

namespace fg::mixer {
namespace {

// Every input is pulled before the sum starts, in slot order.
//
// An unlinked input reads zeros, and adding 0 * gain changes a sum at most in the sign of a zero:
// with a gain of +0 or more the term is +0, which turns a -0 sum into +0 and leaves every other
// sum alone; with a negative gain the term is -0, which changes nothing. (A sum can be -0 on a
// thread that flushes denormal results: a tiny negative result becomes -0.) So an unlinked input
// costs a pass that turns -0 into +0, or nothing, instead of a multiply and add per sample; a
// gain that is not finite makes the term NaN and is added as it is.
void process(Device& d) noexcept {
  const float* in[kInputs];
  for (int k = 0; k < kInputs; ++k) in[k] = pullInput(d, k);
  float* out = d.target;
  bool started = false;  // whether out holds a sum; until then it is +0 throughout
  for (int k = 0; k < kInputs; ++k) {
    const double gain = d.param(kGain0 + k);
    if (!d.inputs[k] && std::isfinite(gain)) {
      if (started && !std::signbit(gain))
        for (int i = 0; i < kBlockFrames; ++i) out[i] = out[i] + 0.0f;
      continue;
    }
    if (!started) {
      for (int i = 0; i < kBlockFrames; ++i) out[i] = float(0.0 + double(in[k][i]) * gain);
      started = true;
    } else {
      for (int i = 0; i < kBlockFrames; ++i)
        out[i] = float(double(out[i]) + double(in[k][i]) * gain);
    }
  }
  if (!started) std::fill(out, out + kBlockFrames, 0.0f);
}

double gainFactor(const int64_t*, int64_t level) {
  return scaledLevel(level, scale::k1Over64);
}
constexpr ParamMeaning kGain{
    .quantity = Quantity::gain, .measure = gainFactor, .tolerance = kDecibelTolerance};

constexpr ParamDescriptor kParams[] = {
    {"gain0", 0, 255, scale::k1Over64, kModulatable, &kGain},
    {"gain1", 0, 255, scale::k1Over64, kModulatable, &kGain},
    {"gain2", 0, 255, scale::k1Over64, kModulatable, &kGain},
    {"gain3", 0, 255, scale::k1Over64, kModulatable, &kGain},
};

constexpr DeviceInput kMixInputs[kInputs] = {
    {"in0", Unlinked::zero},
    {"in1", Unlinked::zero},
    {"in2", Unlinked::zero},
    {"in3", Unlinked::zero},
};

static_assert(paramsNamed(kParams, {{kGain0, "gain", kInputs, 0}}),
              "the Param enum and the parameters disagree");
static_assert(inputsNamed(kMixInputs, {{0, "in", kInputs, 0}}),
              "the Input enum and the inputs disagree");

}  // namespace

constinit const DeviceUnit kUnit{.type = 540,
                                 .name = "mixer",
                                 .summary = "Four inputs, each with its own gain, summed.",
                                 .params = kParams,
                                 .inputs = kMixInputs,
                                 .process = process};

}  // namespace fg::mixer
