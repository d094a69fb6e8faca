#include "engine/devices/noise.h"

#include "engine/dsp/random.h"
#include "engine/graph/evaluate.h"

namespace fg::noise {
namespace {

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

void reset(Device& device) {
  deviceState<NoiseState>(device).generator.state = kNoiseSeed;
}

void process(Device& device) noexcept {
  NoiseState& st = deviceState<NoiseState>(device);
  float* out = device.target;
  if (device.param(kFiltered) == 0.0f) {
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

constexpr ParamDescriptor kParams[] = {
    {"filtered", 0, 1, scale::k1, kFixed},
};

static_assert(paramsNamed(kParams, {{kFiltered, "filtered"}}),
              "the Param enum and the parameters disagree");

}  // namespace

constinit const DeviceUnit kUnit{
    .type = 518,
    .name = "noise",
    .summary = "White noise, or coloured noise with most of its energy low down.",
    .params = kParams,
    .process = process,
    .reset = reset};

}  // namespace fg::noise
