#include "engine/devices/mixer.h"

#include "engine/graph/evaluate.h"

namespace fg::mixer {
namespace {

// Every input is pulled before the sum starts, in slot order.
void process(Device& d) noexcept {
  const float* in[kInputs];
  for (int k = 0; k < kInputs; ++k) in[k] = pullInput(d, k);
  float* out = d.target;
  for (int i = 0; i < kBlockFrames; ++i) out[i] = 0.0f;
  for (int k = 0; k < kInputs; ++k) {
    const double gain = d.param(kGain0 + k);
    for (int i = 0; i < kBlockFrames; ++i) out[i] = float(double(out[i]) + double(in[k][i]) * gain);
  }
}

constexpr ParamDescriptor kParams[] = {
    {"gain0", 0, 255, scale::k1Over64, kModulatable},
    {"gain1", 0, 255, scale::k1Over64, kModulatable},
    {"gain2", 0, 255, scale::k1Over64, kModulatable},
    {"gain3", 0, 255, scale::k1Over64, kModulatable},
};

constexpr DeviceInput kMixInputs[kInputs] = {
    {"in0", Unlinked::zero},
    {"in1", Unlinked::zero},
    {"in2", Unlinked::zero},
    {"in3", Unlinked::zero},
};

}  // namespace

constinit const DeviceUnit kUnit{
    540, "mixer", "Four inputs, each with its own gain, summed.", kParams, kMixInputs, process};

}  // namespace fg::mixer
