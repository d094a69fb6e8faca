#include "engine/devices/noise_dynamics.h"

#include <algorithm>
#include <cmath>

#include "engine/render/constant_signals.h"
#include "engine/render/evaluate.h"

namespace fg {
namespace {

// Noise (518).

struct NoiseVoiceState {
  float s0, s1, s2;  // the three low-pass memories of the coloured noise
};

struct NoiseState {
  NoiseVoiceState voices[kMaxVoices];
  RandomGenerator generator;  // white noise, shared by all voices of the device
};

constexpr uint32_t kNoiseSeed = 10;

// One-pole coefficients of the three coloured streams, in single precision.
constexpr float kPole0 = 0.319f;   // 0.31900001
constexpr float kPole1 = 0.7756f;  // 0.77560002
constexpr float kPole2 = 0.9613f;  // 0.96130002
// Weights of the three streams; the offset is their sum, which centres the output on 0.
constexpr float kWeight0 = 0.021092379f;
constexpr float kWeight1 = 0.071134783f;
constexpr float kWeight2 = 0.6887356f;
constexpr float kIntegerScale = 6.103701889514923e-05f;  // 2/32767 in single precision
constexpr float kOffset = 0.78096277f;
constexpr float kColouredGain = 4.0f;

// The channel's coloured-noise source: the classic 31-bit LCG step with its 15-bit output, so
// every value lies in 0..32767. Kept in the Patch rather than per thread, so the stream a
// device sees does not depend on which thread renders the channel.
inline int drawChannelNoise(uint32_t& state) {
  state = state * 1103515245u + 12345u;
  return int((state >> 16) & 0x7FFFu);
}

// Compressor (537).

struct CompressorState {
  float followLevel[kMaxVoices];
};

constexpr float kDbToLog10 = 0.05f;  // 1/20, single precision: the threshold conversion only

// 0.01^(1 / (ms * 44100 * 0.001)), multiplied left to right at run time: folding 44100 * 0.001
// into one constant would round differently.
inline float settleCoefficient(float ms) {
  return float(std::pow(0.01, 1.0 / (double(ms) * 44100.0 * 0.001)));
}

}  // namespace

void resetNoise(Device& device) {
  deviceState<NoiseState>(device).generator.state = kNoiseSeed;
}

void processNoise(Device& device) {
  NoiseState& st = deviceState<NoiseState>(device);
  float* out = device.target;
  if (device.param(0) == 0.0f) {
    RandomGenerator g = st.generator;
    for (int i = 0; i < kBlockFrames; ++i) out[i] = nextSigned(g);
    st.generator = g;
    return;
  }
  NoiseVoiceState& voice = st.voices[device.context->voiceIndex];
  uint32_t noise = device.patch->noiseState;
  float s0 = voice.s0, s1 = voice.s1, s2 = voice.s2;
  for (int i = 0; i < kBlockFrames; ++i) {
    double r = drawChannelNoise(noise);
    s0 = float(r + (double(s0) - r) * double(kPole0));
    r = drawChannelNoise(noise);
    s1 = float(r + (double(s1) - r) * double(kPole1));
    r = drawChannelNoise(noise);
    // The third stream enters the sum before it is rounded to its stored float.
    const double t = r + (double(s2) - r) * double(kPole2);
    s2 = float(t);
    out[i] = float(
        ((double(s0) * double(kWeight0) + double(s1) * double(kWeight1) + t * double(kWeight2)) *
             double(kIntegerScale) -
         double(kOffset)) *
        double(kColouredGain));
  }
  voice = {s0, s1, s2};
  device.patch->noiseState = noise;
}

void processWaveshaper(Device& device) {
  const float* x = pullInput(device, 0, ZeroSignal);
  const int shape = int(device.param(0));
  const double amount = device.param(1);
  const double drive = device.param(2);
  const double gain = device.param(3);
  const bool hardClip = device.param(4) != 0.0f;
  float* out = device.target;
  // Every stage works sample by sample on the same index and rounds to float before the next,
  // so one pass per sample equals one pass per stage over the Block.
  for (int i = 0; i < kBlockFrames; ++i) {
    const double driven = double(x[i]) * drive;
    float v = float(hardClip ? std::min(std::max(driven, -1.0), 1.0) : driven);
    switch (shape) {
      case 1:
        v = float(double(v) - amount * std::pow(double(v), 3.0));
        break;
      case 2:
        v = float(std::atan(amount * double(v)) * 0.6366197723675814);  // 2/pi
        break;
      case 3:
        v = float(v > 0.0f ? 1.0 - std::exp(-double(v)) : std::exp(double(v)) - 1.0);
        break;
      default:
        break;
    }
    out[i] = float(double(v) * gain);
  }
}

void resetCompressor(Device& device) {
  CompressorState& st = deviceState<CompressorState>(device);
  std::fill(std::begin(st.followLevel), std::end(st.followLevel), 0.0f);
}

void processCompressor(Device& device) {
  const double thresholdDb = device.param(0);
  const double slope = device.param(1);
  const float thr = float(std::pow(10.0, thresholdDb * double(kDbToLog10)));
  const double inverse = 1.0 / double(thr);
  // Per-sample factors that leave 1 % of a step after the attack or release time.
  const float attack = settleCoefficient(device.param(2));
  const float release = settleCoefficient(device.param(3));

  const float* x = pullInput(device, 0, OneSignal);
  const float* d = pullInput(device, 1, ZeroSignal);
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

}  // namespace fg
