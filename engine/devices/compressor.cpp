#include "engine/devices/compressor.h"

#include <algorithm>
#include <cmath>

#include "engine/graph/evaluate.h"

namespace fg::compressor {
namespace {

struct CompressorState {
  float followLevel[kMaxVoices];
};

constexpr float kDbToLog10 = 0.05f;  // 1/20, single precision: the threshold conversion only

// 0.01^(1 / (ms * 44100 * 0.001)), multiplied left to right at run time: folding 44100 * 0.001
// into one constant would round differently.
inline float settleCoefficient(float ms) {
  return float(std::pow(0.01, 1.0 / (double(ms) * 44100.0 * 0.001)));
}

void reset(Device& device) {
  CompressorState& st = deviceState<CompressorState>(device);
  std::fill(std::begin(st.followLevel), std::end(st.followLevel), 0.0f);
}

void process(Device& device) noexcept {
  const double thresholdDb = device.param(kThresholdDb);
  const double slope = device.param(kSlope);
  const float thr = float(std::pow(10.0, thresholdDb * double(kDbToLog10)));
  const double inverse = 1.0 / double(thr);
  // Per-sample factors that leave 1 % of a step after the attack or release time.
  const float attack = settleCoefficient(device.param(kAttackMs));
  const float release = settleCoefficient(device.param(kReleaseMs));

  const float* x = pullInput(device, kSignalIn);
  const float* d = pullInput(device, kKeyIn);
  float* out = device.target;
  float& follow = deviceState<CompressorState>(device).followLevel[device.context->voiceIndex];
  float level = follow;
  for (int i = 0; i < kBlockFrames; ++i) {
    const float e = std::min(float(std::fabs(double(d[i]) * inverse)), 1.0f);
    const double c = e > level ? attack : release;
    level = float(double(e) + (double(level) - double(e)) * c);
    const double l = level;
    const double g =
        thr < level
            ? std::pow(10.0, (thresholdDb + (20.0 * std::log10(l) - thresholdDb) * slope) * 0.05)
            : l;
    const double xi = x[i];
    out[i] = float(xi + (g * xi - xi) * l);
  }
  follow = level;
}

constexpr ParamDescriptor kParams[] = {
    {"thresholdDb", -60, 0, scale::k1, kFixed},
    {"slope", 0, 16, scale::k1Over16, kModulatable},
    {"attackMs", 1, 128, scale::k5Over64, kModulatable},
    {"releaseMs", 1, 256, scale::k1, kModulatable},
};

constexpr DeviceInput kInputs[] = {
    {"signal", Unlinked::one},
    {"detector", Unlinked::zero},
};

}  // namespace

constinit const DeviceUnit kUnit{
    537,
    "compressor",
    "Turns a signal down while its key (detector) input is above a threshold.",
    kParams,
    kInputs,
    process,
    reset};

}  // namespace fg::compressor
