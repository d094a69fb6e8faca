#include "engine/devices/equaliser.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "engine/devices/numbered_names.h"
#include "engine/dsp/denormal_guard.h"
#include "engine/graph/evaluate.h"

namespace fg::equaliser {
namespace {

constexpr double kTwoPiOver44100 = 0.00014247585730565955;  // 2*pi/44100
constexpr double kGainStepDb = 1.6;                         // one step of bandGain
constexpr double k1Over40 = 0.025;                          // dB to the cookbook's A
constexpr double kQStep = 0.125;                            // Q = 2^(value/8)

// Only these types have coefficients. Every other type, -1 (off) and 3..6 alike, passes the
// signal through and leaves its history alone.
inline bool bandActive(int type) {
  return type >= kPeaking && type <= kHighShelf;
}

// Feed-forward b0, b1, b2 and feedback a1, a2, divided by a0.
struct BiquadCoefficients {
  double b0, b1, b2, a1, a2;
};

// The previous two inputs and outputs of every band of one voice.
struct BiquadHistory {
  double x1[kBands], x2[kBands], y1[kBands], y2[kBands];
};

struct EqualiserState {
  BiquadCoefficients bands[kBands];
  BiquadHistory voices[kMaxVoices];
};

// Audio EQ Cookbook peaking and shelving designs: f in Hz, g in steps of 1.6 dB, Q = 2^(q/8).
// Other types keep the cleared coefficients.
BiquadCoefficients designBand(int type, double f, double g, double q) {
  const double w0 = f * kTwoPiOver44100;
  const double cs = std::cos(w0);
  const double sn = std::sin(w0);
  const double alpha = sn / (2.0 * std::pow(2.0, q * kQStep));
  const double A = std::pow(10.0, g * kGainStepDb * k1Over40);
  BiquadCoefficients c{};
  switch (type) {
    case kPeaking: {
      const double a0 = 1.0 + alpha / A;
      c.b0 = (1.0 + alpha * A) / a0;
      c.b1 = -2.0 * cs / a0;
      c.b2 = (1.0 - alpha * A) / a0;
      c.a1 = -2.0 * cs / a0;
      c.a2 = (1.0 - alpha / A) / a0;
      break;
    }
    case kLowShelf: {
      const double k = 2.0 * std::sqrt(A) * alpha;
      const double a0 = (A + 1.0) + (A - 1.0) * cs + k;
      c.b0 = A * ((A + 1.0) - (A - 1.0) * cs + k) / a0;
      c.b1 = 2.0 * A * ((A - 1.0) - (A + 1.0) * cs) / a0;
      c.b2 = A * ((A + 1.0) - (A - 1.0) * cs - k) / a0;
      c.a1 = -2.0 * ((A - 1.0) + (A + 1.0) * cs) / a0;
      c.a2 = ((A + 1.0) + (A - 1.0) * cs - k) / a0;
      break;
    }
    case kHighShelf: {
      const double k = 2.0 * std::sqrt(A) * alpha;
      const double a0 = (A + 1.0) - (A - 1.0) * cs + k;
      c.b0 = A * ((A + 1.0) + (A - 1.0) * cs + k) / a0;
      c.b1 = -2.0 * A * ((A - 1.0) + (A + 1.0) * cs) / a0;
      c.b2 = A * ((A + 1.0) + (A - 1.0) * cs - k) / a0;
      c.a1 = 2.0 * ((A - 1.0) - (A + 1.0) * cs) / a0;
      c.a2 = ((A + 1.0) - (A - 1.0) * cs - k) / a0;
      break;
    }
    default:
      break;
  }
  // Also the coefficients of a band that is off go through the guard.
  c.b0 = denormalGuard(c.b0);
  c.b1 = denormalGuard(c.b1);
  c.b2 = denormalGuard(c.b2);
  c.a1 = denormalGuard(c.a1);
  c.a2 = denormalGuard(c.a2);
  return c;
}

inline int bandType(const Device& device, int b) {
  return int(device.param(kBandType0 + b));
}

// Runs the samples through the chain of n active bands one sample at a time, so that the
// bands' recursions overlap in the processor; each band sees exactly the float samples it would
// see if the bands ran one after the other over the whole Block.
template <int n>
void runChain(const float* in, float* out, const BiquadCoefficients* bands, const int* active,
              BiquadHistory& h) {
  BiquadCoefficients c[n];
  double x1[n], x2[n], y1[n], y2[n];
  for (int j = 0; j < n; ++j) {
    c[j] = bands[active[j]];
    x1[j] = h.x1[active[j]];
    x2[j] = h.x2[active[j]];
    y1[j] = h.y1[active[j]];
    y2[j] = h.y2[active[j]];
  }
  for (int i = 0; i < kBlockFrames; ++i) {
    float s = in[i];
    for (int j = 0; j < n; ++j) {
      const double x = s;
      const double y = denormalGuard(c[j].b0 * x + c[j].b1 * x1[j] + c[j].b2 * x2[j] -
                                     (c[j].a1 * y1[j] + c[j].a2 * y2[j]));
      s = float(y);
      y2[j] = y1[j];
      y1[j] = y;
      x2[j] = x1[j];
      x1[j] = x;
    }
    out[i] = s;
  }
  for (int j = 0; j < n; ++j) {
    h.x1[active[j]] = x1[j];
    h.x2[active[j]] = x2[j];
    h.y1[active[j]] = y1[j];
    h.y2[active[j]] = y2[j];
  }
}

// Designs the coefficients of all eight bands (loading thread). The generic reset has already
// cleared the per-voice histories.
void reset(Device& device) {
  EqualiserState& st = deviceState<EqualiserState>(device);
  for (int b = 0; b < kBands; ++b) {
    st.bands[b] = designBand(bandType(device, b), device.param(kBandFrequency0 + b),
                             device.param(kBandGain0 + b), device.param(kBandQ0 + b));
  }
}

void process(Device& device) noexcept {
  EqualiserState& st = deviceState<EqualiserState>(device);
  const float* in = pullInput(device, kSignalIn);
  float* out = device.target;
  BiquadHistory& h = st.voices[device.context->voiceIndex];
  int active[kBands];
  int count = 0;
  for (int b = 0; b < kBands; ++b)
    if (bandActive(bandType(device, b))) active[count++] = b;
  switch (count) {
    case 0:
      // A device linked to itself reads its own Block, which is then already in place.
      if (in != out) std::copy(in, in + kBlockFrames, out);
      break;
    case 1:
      runChain<1>(in, out, st.bands, active, h);
      break;
    case 2:
      runChain<2>(in, out, st.bands, active, h);
      break;
    case 3:
      runChain<3>(in, out, st.bands, active, h);
      break;
    case 4:
      runChain<4>(in, out, st.bands, active, h);
      break;
    case 5:
      runChain<5>(in, out, st.bands, active, h);
      break;
    case 6:
      runChain<6>(in, out, st.bands, active, h);
      break;
    case 7:
      runChain<7>(in, out, st.bands, active, h);
      break;
    default:
      runChain<8>(in, out, st.bands, active, h);
      break;
  }
}

constexpr NumberedNames<kBands> kTypeNames("bandType", 0);
constexpr NumberedNames<kBands> kFrequencyNames("bandFrequency", 0);
constexpr NumberedNames<kBands> kGainNames("bandGain", 0);
constexpr NumberedNames<kBands> kQNames("bandQ", 0);

constexpr const char* kBandTypeNames[] = {"off", "peaking", "lowShelf", "highShelf"};
constexpr ParamMeaning kBandType{.modes = kBandTypeNames, .modeBase = kOff};
double bandHertz(const int64_t*, int64_t level) {
  return scaledLevel(level, scale::k1);
}
double bandDecibels(const int64_t*, int64_t level) {
  return double(scaledLevel(level, scale::k1)) * kGainStepDb;
}
constexpr ParamMeaning kBandFrequency{
    .quantity = Quantity::frequency, .measure = bandHertz, .tolerance = kFrequencyTolerance};
constexpr ParamMeaning kBandGain{
    .quantity = Quantity::decibels, .measure = bandDecibels, .tolerance = kDecibelTolerance};

constexpr std::array<ParamDescriptor, 4 * kBands> kParams = [] {
  std::array<ParamDescriptor, 4 * kBands> p{};
  for (int b = 0; b < kBands; ++b) {
    p[kBandType0 + b] = {kTypeNames.name(b), -1, 6, scale::k1, kFixed, &kBandType};
    p[kBandFrequency0 + b] = {kFrequencyNames.name(b), 0, 65535, scale::k1, kFixed,
                              &kBandFrequency};
    p[kBandGain0 + b] = {kGainNames.name(b), -15, 15, scale::k1, kFixed, &kBandGain};
    p[kBandQ0 + b] = {kQNames.name(b), -32, 32, scale::k1, kFixed};
  }
  return p;
}();

constexpr DeviceInput kInputs[] = {
    {"signal", Unlinked::one},
};

static_assert(paramsNamed(kParams, {{kBandType0, "bandType", kBands, 0},
                                    {kBandFrequency0, "bandFrequency", kBands, 0},
                                    {kBandGain0, "bandGain", kBands, 0},
                                    {kBandQ0, "bandQ", kBands, 0}}),
              "the Param enum and the parameters disagree");
static_assert(inputsNamed(kInputs, {{kSignalIn, "signal"}}),
              "the Input enum and the inputs disagree");

}  // namespace

constinit const DeviceUnit kUnit{.type = 534,
                                 .name = "equaliser",
                                 .summary = "Eight peaking and shelving bands in series.",
                                 .params = kParams,
                                 .inputs = kInputs,
                                 .process = process,
                                 .reset = reset,
                                 .setUpFromParams = true};

}  // namespace fg::equaliser
