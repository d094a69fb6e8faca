#include "engine/devices/filter.h"

#include <cmath>

#include "engine/devices/rounding_mode.h"
#include "engine/graph/evaluate.h"

namespace fg {
namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kInverseRate = 2.2675736961451248e-05;  // 1/44100 in double precision
// The low/high-pass damping at resonance 0; a little less than sqrt(2) = 1.4142135623730951.
constexpr double kDamping = 1.4132135623255977;
constexpr float kLowestCutoff = 10.0f;
constexpr float kHighestCutoff = 21950.0f;
constexpr double kLowestQ = double(1e-5f);      // band-pass resonance floor, single precision
constexpr float kBandPassFactor = 0.40000001f;  // 0.4 in single precision
constexpr float kSlopeFactor = 0.0099999998f;   // 0.01 in single precision
constexpr float kBlendStep = 0.006666667f;      // 1/150 in single precision
constexpr float kNoCutoff = -1.0f;              // lastCutoff after a reset: no set yet

double biquad(const float* c, double x, const FilterVoiceState& s) {
  return (double(c[0]) * x + double(c[1]) * double(s.x1) + double(c[2]) * double(s.x2)) -
         (double(c[4]) * double(s.y2) + double(c[3]) * double(s.y1));
}

// Samples from..149 with the current set, no change and no blend: the loop of process without
// its tests, the set and the memories held in registers.
void steadyRecursion(FilterVoiceState& st, const float* in, float* out, int from, bool nearest) {
  const double b0 = st.coefficients[0], b1 = st.coefficients[1], b2 = st.coefficients[2];
  const double a1 = st.coefficients[3], a2 = st.coefficients[4];
  float x1 = st.x1, x2 = st.x2, y1 = st.y1, y2 = st.y2;
  for (int i = from; i < kBlockFrames; ++i) {
    const double x = in[i];
    const double y =
        (b0 * x + b1 * double(x1) + b2 * double(x2)) - (a2 * double(y2) + a1 * double(y1));
    const float o = guardedFloat(y, nearest);
    out[i] = o;
    y2 = y1;
    y1 = o;
    x2 = x1;
    x1 = in[i];
  }
  st.x1 = x1;
  st.x2 = x2;
  st.y1 = y1;
  st.y2 = y2;
  st.blendPending = 0;
}

}  // namespace

void computeFilterCoefficients(FilterVoiceState& st, int mode, float cutoff, double res) {
  for (int j = 0; j < 5; ++j) st.previousCoefficients[j] = st.coefficients[j];

  float cut = cutoff;
  if (cut < kLowestCutoff)
    cut = kLowestCutoff;
  else if (cut > kHighestCutoff)
    cut = kHighestCutoff;

  double c[5];
  for (int j = 0; j < 5; ++j) c[j] = st.coefficients[j];
  if (mode == kLowPass || mode == kHighPass) {
    const double g = (1.0 - res) * kDamping;
    const double t = std::tan(double(cut) * kPi * kInverseRate);  // prewarped pi * cut / 44100
    if (mode == kLowPass) {
      const double h = 1.0 / t;
      const double l = 1.0 / (h * h + g * h + 1.0);
      c[0] = l;
      c[1] = 2.0 * l;
      c[2] = l;
      c[3] = 2.0 * l * (1.0 - h * h);
      c[4] = l * (h * h - g * h + 1.0);
    } else {
      const double l = 1.0 / (t * t + g * t + 1.0);
      c[0] = l;
      c[1] = -2.0 * l;
      c[2] = l;
      c[3] = 2.0 * l * (t * t - 1.0);
      c[4] = l * (t * t - g * t + 1.0);
    }
  } else if (mode == kBandPass) {
    const double q = res < kLowestQ ? kLowestQ : res;
    const double w = double(cut) * kPi * kInverseRate;  // not prewarped
    const double W = std::pow(w, 2.0);
    const double q2 = std::pow(q, 2.0);
    const double q3 = std::pow(q, 3.0);
    const double T = 4.0 * q2 + 1.0;
    const double u = std::sqrt(W * q2 / T);
    const double N = q + 4.0 * W * q3 + 4.0 * q3 + u + 4.0 * u * q2;
    // b1 = 0 and b0 = -b2: zeros at 0 Hz and at 22050 Hz.
    c[0] = -2.0 * T * u / N;
    c[1] = 0.0;
    c[2] = 2.0 * T * u / N;
    c[3] = (8.0 * W * q3 - 2.0 * q - 8.0 * q3) / N;
    c[4] = (4.0 * W * q3 + 4.0 * q3 + q - 4.0 * u * q2 - u) / N;
  }
  for (int j = 0; j < 5; ++j) st.coefficients[j] = float(denormalGuard(c[j]));

  if (st.lastCutoff != kNoCutoff) st.blendPending = 1;
}

namespace filter {
namespace {

void reset(Device& device) {
  for (FilterVoiceState& v : deviceState<FilterState>(device).voices) {
    v.lastCutoff = kNoCutoff;  // the first sample computes a set without a blend
    v.x1 = v.x2 = v.y1 = v.y2 = 0.0f;
  }
}

void process(Device& device) noexcept {
  const int mode = int(device.param(kFilterMode));
  const float cutoff = device.param(kCutoff);
  const float k = mode == kBandPass ? kBandPassFactor : kSlopeFactor;
  const float resonanceBase = float(double(device.param(kResonance)) * double(k));
  const float resonanceScale = float(double(device.param(kResonanceDepth)) * double(k));
  const float cutoffDepth = device.param(kCutoffDepth);

  const bool nearest = roundsToNearest(arithmeticMode());
  const float* in = pullInput(device, kSignalIn);
  const float* c1 = pullInput(device, kCutoffIn);
  const float* c2 = pullInput(device, kResonanceIn);
  FilterVoiceState& voice = deviceState<FilterState>(device).voices[device.context->voiceIndex];
  FilterVoiceState st = voice;
  float* out = device.target;

  // A modulation input that is unlinked (zeros) or scaled by a depth of 0 (finite samples times
  // 0 add only a zero) leaves every sample's cutoff or resonance equal to sample 0's. With both
  // steady only sample 0 can change the set (and blend), and the rest of the Block is the plain
  // recursion. (A NaN cutoff or resonance never equals itself and recomputes every sample.)
  auto steady = [](const Device* linked, const float* c, float depth) {
    if (!linked) return true;
    if (depth != 0.0f) return false;
    for (int i = 0; i < kBlockFrames; ++i)
      if (!std::isfinite(c[i])) return false;
    return true;
  };
  int steadyFrom = kBlockFrames;
  if (steady(device.inputs[kCutoffIn], c1, cutoffDepth) &&
      steady(device.inputs[kResonanceIn], c2, resonanceScale)) {
    const float cut = float(double(cutoff) + double(c1[0]) * double(cutoffDepth));
    const double res = double(resonanceBase) + double(c2[0]) * double(resonanceScale);
    if (cut == cut && float(res) == float(res)) steadyFrom = 1;
  }

  for (int i = 0; i < kBlockFrames; ++i) {
    if (i == steadyFrom) {
      steadyRecursion(st, in, out, i, nearest);
      break;
    }
    const float cut = float(double(cutoff) + double(c1[i]) * double(cutoffDepth));
    // Kept in double for the coefficients; only the change test and the record see a float.
    const double res = double(resonanceBase) + double(c2[i]) * double(resonanceScale);
    if (cut != st.lastCutoff || float(res) != st.lastResonance || mode != st.lastMode) {
      st.lastResonance = float(res);
      st.lastMode = mode;
      computeFilterCoefficients(st, mode, cut, res);
      st.lastCutoff = cut;
    }
    const double x = in[i];
    const double y = biquad(st.coefficients, x, st);
    if (st.blendPending) {
      // The one sample of a change fades from the old set: weight (150 - i)/150 of the old.
      double w = denormalGuard(y);
      const double old = biquad(st.previousCoefficients, x, st);
      w = w + (old - w) * double(kBlockFrames - i) * double(kBlendStep);
      out[i] = float(w);
    } else {
      out[i] = guardedFloat(y, nearest);
    }
    st.y2 = st.y1;
    st.y1 = out[i];
    st.x2 = st.x1;
    st.x1 = float(x);
    st.blendPending = 0;
  }

  voice = st;
}

constexpr const char* kModeNames[] = {"lowpass", "highpass", "bandpass"};
constexpr ParamMeaning kMode{.modes = kModeNames};
// The cutoff and its depth are in Hz as they stand.
double hertz(const int64_t*, int64_t level) {
  return scaledLevel(level, scale::k1);
}
constexpr ParamMeaning kHertz{
    .quantity = Quantity::frequency, .measure = hertz, .tolerance = kFrequencyTolerance};

constexpr ParamDescriptor kParams[] = {
    {"filterMode", 0, 2, scale::k1, kFixed, &kMode},
    {"cutoff", 0, 10000, scale::k1, kModulatable, &kHertz},
    {"resonance", 0, 99, scale::k1, kModulatable},
    {"cutoffDepth", -10000, 10000, scale::k1, kFixed, &kHertz},
    {"resonanceDepth", 0, 100, scale::k1, kFixed},
};

constexpr DeviceInput kInputs[] = {
    {"signal", Unlinked::zero},
    {"cutoffMod", Unlinked::zero},
    {"resonanceMod", Unlinked::zero},
};

static_assert(paramsNamed(kParams, {{kFilterMode, "filterMode"},
                                    {kCutoff, "cutoff"},
                                    {kResonance, "resonance"},
                                    {kCutoffDepth, "cutoffDepth"},
                                    {kResonanceDepth, "resonanceDepth"}}),
              "the Param enum and the parameters disagree");
static_assert(inputsNamed(kInputs, {{kSignalIn, "signal"},
                                    {kCutoffIn, "cutoffMod"},
                                    {kResonanceIn, "resonanceMod"}}),
              "the Input enum and the inputs disagree");

}  // namespace

constinit const DeviceUnit kUnit{
    .type = 516,
    .name = "filter",
    .summary = "A resonant low-pass, high-pass or band-pass filter per voice.",
    .params = kParams,
    .inputs = kInputs,
    .process = process,
    .reset = reset};

}  // namespace filter
}  // namespace fg
