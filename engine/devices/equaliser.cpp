#include "engine/devices/equaliser.h"

#include <algorithm>
#include <cmath>

#include "engine/devices/filter.h"
#include "engine/render/constant_signals.h"
#include "engine/render/evaluate.h"

namespace fg {
namespace {

constexpr int kBands = 8;
constexpr double kTwoPiOver44100 = 0.00014247585730565955;  // 2*pi/44100
constexpr double kGainStepDb = 1.6;                         // one step of bandGain
constexpr double k1Over40 = 0.025;                          // dB to the cookbook's A
constexpr double kQStep = 0.125;                            // Q = 2^(value/8)

enum BandType : int { kPeaking = 0, kLowShelf = 1, kHighShelf = 2 };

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
  return int(device.param(b));
}

}  // namespace

void resetEqualiser(Device& device) {
  EqualiserState& st = deviceState<EqualiserState>(device);
  for (int b = 0; b < kBands; ++b) {
    st.bands[b] = designBand(bandType(device, b), device.param(8 + b), device.param(16 + b),
                             device.param(24 + b));
  }
}

void processEqualiser(Device& device) {
  EqualiserState& st = deviceState<EqualiserState>(device);
  const float* in = pullInput(device, 0, OneSignal);
  float* out = device.target;
  std::copy(in, in + kBlockFrames, out);
  BiquadHistory& h = st.voices[device.context->voiceIndex];
  for (int b = 0; b < kBands; ++b) {
    if (!bandActive(bandType(device, b))) continue;
    const BiquadCoefficients c = st.bands[b];
    double x1 = h.x1[b], x2 = h.x2[b], y1 = h.y1[b], y2 = h.y2[b];
    for (int i = 0; i < kBlockFrames; ++i) {
      const double x = out[i];
      const double y = denormalGuard(c.b0 * x + c.b1 * x1 + c.b2 * x2 - (c.a1 * y1 + c.a2 * y2));
      out[i] = float(y);
      y2 = y1;
      y1 = y;
      x2 = x1;
      x1 = x;
    }
    h.x1[b] = x1;
    h.x2[b] = x2;
    h.y1[b] = y1;
    h.y2[b] = y2;
  }
}

}  // namespace fg
