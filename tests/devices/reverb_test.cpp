#include "engine/devices/reverb.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "engine/dsp/denormal_guard.h"
#include "engine/dsp/random.h"
#include "support/device_harness.h"

namespace fg {
namespace {

using test::DeviceHarness;
using test::ScopedRounding;

constexpr float kInputGain = 0.015f;  // the comb bank's input scale

// Stored scales: wetLevel /16, roomSize /64, combFeedback, allpassFeedback and brightness /63,
// mix /62.
constexpr int kRoomOne = 64;

struct Rig {
  DeviceHarness h;
  Device& reverb;
  Device& src;  // outside 512..767: never processed, the test writes its Block

  Rig(std::initializer_list<DeviceHarness::Stored> stored, int voices = 1)
      : h(voices), reverb(h.add(515, stored)), src(h.add(0)) {
    DeviceHarness::link(reverb, reverb::kSignalIn, src);
  }

  // Blocks of voice v; the input is a unit impulse at sample 0 of the first Block.
  std::vector<float> impulse(int blocks, int v = 0) {
    std::vector<float> out;
    for (int b = 0; b < blocks; ++b) {
      for (int i = 0; i < kBlockFrames; ++i) src.output[i] = 0.0f;
      if (b == 0) src.output[0] = 1.0f;
      const float* block = h.render(reverb, v);
      out.insert(out.end(), block, block + kBlockFrames);
    }
    return out;
  }

  // Blocks of white noise; returns input and output.
  std::pair<std::vector<float>, std::vector<float>> noise(int blocks) {
    RandomGenerator g{10};
    std::vector<float> in, out;
    for (int b = 0; b < blocks; ++b) {
      for (int i = 0; i < kBlockFrames; ++i) src.output[i] = nextSigned(g);
      in.insert(in.end(), src.output, src.output + kBlockFrames);
      const float* block = h.render(reverb);
      out.insert(out.end(), block, block + kBlockFrames);
    }
    return {in, out};
  }
};

// One voice of the reverb written out as a scalar loop: the combs one after the other in single
// precision, the allpasses in double precision with float buffers. Runs on a thread that
// rounds to nearest, as playback does.
class ScalarReverb {
 public:
  // One Block of x with the device's current parameter values.
  void process(const Device& d, const float* x, float* out) {
    // The classic tunings at 44100 Hz as seconds in single precision.
    constexpr float kCombSeconds[8] = {
        float(1116 / 44100.0), float(1188 / 44100.0), float(1277 / 44100.0), float(1356 / 44100.0),
        float(1422 / 44100.0), float(1491 / 44100.0), float(1557 / 44100.0), float(1617 / 44100.0)};
    constexpr float kAllpassSeconds[4] = {float(556 / 44100.0), float(441 / 44100.0),
                                          float(341 / 44100.0), float(225 / 44100.0)};
    const float size = float(std::lrint(double(d.param(reverb::kRoomSize)) * 44100.0));
    long combLength[8], allpassLength[4];
    for (int k = 0; k < 8; ++k) combLength[k] = std::lrint(double(kCombSeconds[k]) * double(size));
    for (int j = 0; j < 4; ++j)
      allpassLength[j] = std::lrint(double(size) * double(kAllpassSeconds[j]));
    const float g = d.param(reverb::kCombFeedback);
    const float b = d.param(reverb::kBrightness);
    const float damping = 1.0f - b;
    const double coefficient = d.param(reverb::kAllpassFeedback);
    const double wetLevel = d.param(reverb::kWetLevel);
    const double mix = d.param(reverb::kMix);
    const double wetGain = float(std::min(2.0 * mix, 1.0));
    const double dryGain = float(1.0 - std::max(2.0 * (mix - 0.5), 0.0));
    for (int i = 0; i < kBlockFrames; ++i) {
      const float in = x[i] * kInputGain;
      float o[8];
      for (int k = 0; k < 8; ++k) {
        Comb& c = combs_[k];
        o[k] = c.buffer[c.position];
        c.store = o[k] * b + c.store * damping;
        c.buffer[c.position] = in + c.store * g;
        c.position = combLength[k] > c.position ? c.position + 1 : 0;
      }
      const float sum = ((o[0] + o[4]) + (o[1] + o[5])) + ((o[2] + o[6]) + (o[3] + o[7]));
      double a = sum;
      for (int j = 0; j < 4; ++j) {
        Allpass& p = allpasses_[j];
        const double held = p.buffer[p.position];
        const double y = held - a;
        p.buffer[p.position] = float(a + held * coefficient);
        if (++p.position >= allpassLength[j]) p.position = 0;
        a = y;
      }
      out[i] = float(denormalGuard(a) * wetLevel * wetGain + double(x[i]) * dryGain);
    }
  }

 private:
  // Buffers for lengths up to room size 1.5.
  struct Comb {
    std::vector<float> buffer = std::vector<float>(2500);
    long position = 0;
    float store = 0.0f;
  };
  struct Allpass {
    std::vector<float> buffer = std::vector<float>(900);
    long position = 0;
  };
  Comb combs_[8];
  Allpass allpasses_[4];
};

// Seven thousand samples of noise and its tail through feedback and damping, with a controller
// moving the room size (0.625 .. 1.40625) every Block, so that every length grows and shrinks
// while the lines run: each output sample equals the scalar reference's.
TEST(Reverb, LongRunEqualsAScalarReference) {
  Rig rig({{reverb::kWetLevel, 12},
           {reverb::kRoomSize, 90},
           {reverb::kCombFeedback, 55},
           {reverb::kAllpassFeedback, 32},
           {reverb::kBrightness, 25},
           {reverb::kMix, 45}});
  DeviceHarness::bind(rig.reverb, reverb::kRoomSize, 3, 40, 90);
  rig.h.resetAll();
  const double mix = rig.reverb.param(reverb::kMix);
  const double dryGain = float(1.0 - 2.0 * (mix - 0.5));
  ScalarReverb reference;
  RandomGenerator noise{77};
  int wetSamples = 0;
  float lastSize = 0.0f;
  int sizeChanges = 0;
  for (int block = 0; block < 48; ++block) {
    ScopedRounding playing(FE_TONEAREST);
    modulate(rig.reverb, 3, float(0.5 + 0.5 * std::sin(0.9 * block)));
    sizeChanges += rig.reverb.param(reverb::kRoomSize) != lastSize;
    lastSize = rig.reverb.param(reverb::kRoomSize);
    for (int i = 0; i < kBlockFrames; ++i)
      rig.src.output[i] = block < 36 ? nextSigned(noise) * 0.5f : 0.0f;
    float expected[kBlockFrames];
    reference.process(rig.reverb, rig.src.output, expected);
    const float* out = rig.h.render(rig.reverb);
    for (int i = 0; i < kBlockFrames; ++i) {
      ASSERT_EQ(out[i], expected[i]) << block << " " << i;
      wetSamples += out[i] != float(double(rig.src.output[i]) * dryGain);
    }
  }
  EXPECT_EQ(sizeChanges, 48);
  EXPECT_GT(wetSamples, 6000);
}

TEST(ReverbLengths, RoomSizeOneGivesTheClassicTunings) {
  const ReverbLengths expectedPlayback = {{1116, 1188, 1277, 1356, 1422, 1491, 1557, 1617},
                                          {556, 441, 341, 225}};
  // Inside a sampler pre-render the conversions truncate: the single-precision factors times
  // 44100 are 1115.99999685, 1188.0000019, 1277.0000037, 1355.9999591, 1422.0000185,
  // 1491.0000097, 1556.999987, 1616.9999365 and 555.99998916, 440.99999014, 340.99999904,
  // 224.99999539.
  const ReverbLengths expectedPrerender = {{1115, 1188, 1277, 1355, 1422, 1491, 1556, 1616},
                                           {555, 440, 340, 224}};
  const struct {
    int mode;
    const ReverbLengths& expected;
  } cases[] = {{FE_TONEAREST, expectedPlayback}, {FE_TOWARDZERO, expectedPrerender}};
  for (const auto& c : cases) {
    ScopedRounding rounding(c.mode);
    const ReverbLengths l = reverbLengths(1.0f, 220499, 7999);
    for (int k = 0; k < 8; ++k) EXPECT_EQ(l.comb[k], c.expected.comb[k]) << c.mode << " " << k;
    for (int j = 0; j < 4; ++j)
      EXPECT_EQ(l.allpass[j], c.expected.allpass[j]) << c.mode << " " << j;
  }
}

TEST(ReverbLengths, ClampedToTheBuffers) {
  ScopedRounding playing(FE_TONEAREST);
  const ReverbLengths zero = reverbLengths(0.0f, 220499, 7999);
  for (int32_t l : zero.comb) EXPECT_EQ(l, 0);
  for (int32_t l : zero.allpass) EXPECT_EQ(l, 0);
  const ReverbLengths huge = reverbLengths(1000.0f, 5000, 3000);
  for (int32_t l : huge.comb) EXPECT_EQ(l, 5000);
  for (int32_t l : huge.allpass) EXPECT_EQ(l, 3000);
  const ReverbLengths negative = reverbLengths(-1.0f, 220499, 7999);
  for (int32_t l : negative.comb) EXPECT_EQ(l, 0);
}

// A unit impulse into a fresh reverb at room size 1.0: nothing until the shortest comb (1116,
// cycling through 1117 positions) returns it, with the sign (-1)^4 through the allpasses.
TEST(Reverb, FirstWetSampleAndMix) {
  const struct {
    float mix;
    float dryGain, wetGain;
  } cases[] = {{0.0f, 1.0f, 0.0f}, {0.5f, 1.0f, 1.0f}, {1.0f, 0.0f, 1.0f}};
  for (const auto& c : cases) {
    Rig rig({{reverb::kWetLevel, 8},
             {reverb::kRoomSize, kRoomOne},
             {reverb::kCombFeedback, 40},
             {reverb::kAllpassFeedback, 30},
             {reverb::kBrightness, 20}});  // wetLevel 0.5
    rig.reverb.params[reverb::kMix].value = c.mix;
    rig.h.resetAll();
    const std::vector<float> out = rig.impulse(8);
    EXPECT_EQ(out[0], c.dryGain) << c.mix;
    for (int n = 1; n < 1117; ++n) ASSERT_EQ(out[n], 0.0f) << c.mix << " " << n;
    EXPECT_EQ(out[1117], float(double(kInputGain) * 0.5 * c.wetGain)) << c.mix;
  }
}

TEST(Reverb, MixZeroPassesTheInputExactly) {
  Rig rig({{reverb::kWetLevel, 16},
           {reverb::kRoomSize, 100},
           {reverb::kCombFeedback, 60},
           {reverb::kAllpassFeedback, 40},
           {reverb::kBrightness, 30},
           {reverb::kMix, 0}});
  rig.h.resetAll();
  const auto [in, out] = rig.noise(20);
  EXPECT_EQ(out, in);
}

TEST(Reverb, WetLevelZeroScalesTheInputByDryGain) {
  Rig rig({{reverb::kWetLevel, 0},
           {reverb::kRoomSize, 100},
           {reverb::kCombFeedback, 60},
           {reverb::kAllpassFeedback, 40},
           {reverb::kBrightness, 30},
           {reverb::kMix, 40}});
  rig.h.resetAll();
  const double mix = rig.reverb.param(reverb::kMix);
  const double dryGain = float(1.0 - 2.0 * (mix - 0.5));
  const auto [in, out] = rig.noise(20);
  for (size_t n = 0; n < in.size(); ++n) ASSERT_EQ(out[n], float(in[n] * dryGain)) << n;
}

// Room size 0: every comb and allpass works on one sample. Without feedback each comb is a
// one-sample delay and their sum is 8 * 0.015 one sample after the impulse; an allpass with
// coefficient 0 becomes y[n] = m - a[n] with m = a[n-1] kept in its float buffer, so the four
// give the binomial row 1, -4, 6, -4, 1 (up to the rounding of the stored floats).
TEST(Reverb, RoomSizeZero) {
  Rig rig({{reverb::kWetLevel, 16},
           {reverb::kRoomSize, 0},
           {reverb::kCombFeedback, 0},
           {reverb::kAllpassFeedback, 0},
           {reverb::kBrightness, 63}});
  rig.reverb.params[reverb::kMix].value = 1.0f;
  rig.h.resetAll();
  const std::vector<float> out = rig.impulse(2);

  const float s = 8.0f * kInputGain;
  float memory[4] = {};
  for (int n = 0; n < int(out.size()); ++n) {
    double a = n == 1 ? s : 0.0f;
    for (float& m : memory) {
      const double y = double(m) - a;
      m = float(a);
      a = y;
    }
    ASSERT_EQ(out[n], float(a)) << n;
  }
  const double row[] = {0, 1, -4, 6, -4, 1};
  for (int n = 0; n < 6; ++n) EXPECT_NEAR(out[n], row[n] * s, 1e-6) << n;
}

TEST(Reverb, KeepStateResetStartsFromSilence) {
  const std::initializer_list<DeviceHarness::Stored> room = {
      {reverb::kWetLevel, 16},        {reverb::kRoomSize, kRoomOne}, {reverb::kCombFeedback, 50},
      {reverb::kAllpassFeedback, 40}, {reverb::kBrightness, 30},     {reverb::kMix, 31}};
  Rig rig(room);
  Rig fresh(room);
  rig.h.resetAll();
  fresh.h.resetAll();
  const int32_t capacity = reverbCombCapacity(rig.reverb);
  rig.noise(30);
  {
    ScopedRounding loading(FE_TOWARDZERO);
    resetDevice(rig.reverb, false);
  }
  EXPECT_EQ(reverbCombCapacity(rig.reverb), capacity);
  EXPECT_EQ(rig.impulse(20), fresh.impulse(20));
}

TEST(Reverb, EveryVoiceIndexHasItsOwnState) {
  const std::initializer_list<DeviceHarness::Stored> room = {
      {reverb::kWetLevel, 16},        {reverb::kRoomSize, kRoomOne}, {reverb::kCombFeedback, 50},
      {reverb::kAllpassFeedback, 40}, {reverb::kBrightness, 30},     {reverb::kMix, 62}};
  Rig rig(room, 1);
  Rig fresh(room, 1);
  rig.h.resetAll();
  fresh.h.resetAll();
  rig.noise(10);  // voice 0
  EXPECT_EQ(rig.impulse(10, 15), fresh.impulse(10, 0));
}

TEST(Reverb, CombBuffersCoverTheReachableRoomSizes) {
  // The longest comb (factor 1617/44100) runs through length + 1 positions.
  const struct {
    int stored, atZero, atOne;
    int32_t atLeast, below;
  } cases[] = {{kRoomOne, 0, 0, 1618, 1700},
               {0, 0, 255, 6443 + 1, 6600},  // 3.984375 * 44100 = 175709.53
               {0, 65535, 0, 220500, 220501}};
  for (const auto& c : cases) {
    DeviceHarness h;
    Device& reverb = h.add(515, {{reverb::kWetLevel, 16}, {reverb::kRoomSize, c.stored}});
    DeviceHarness::bind(reverb, reverb::kRoomSize, 3, c.atZero, c.atOne);
    h.resetAll();
    EXPECT_GE(reverbCombCapacity(reverb), c.atLeast) << c.stored;
    EXPECT_LT(reverbCombCapacity(reverb), c.below) << c.stored;
  }
}

TEST(Reverb, RoomSizeBeyondTheBuffersIsClamped) {
  Rig rig({{reverb::kWetLevel, 16},
           {reverb::kRoomSize, kRoomOne},
           {reverb::kCombFeedback, 60},
           {reverb::kAllpassFeedback, 40},
           {reverb::kBrightness, 63},
           {reverb::kMix, 62}});
  rig.h.resetAll();
  // As a modulation far past its end points would set it.
  rig.reverb.params[reverb::kRoomSize].value = 500.0f;
  const auto [in, out] = rig.noise(40);
  for (float y : out) ASSERT_TRUE(std::isfinite(y));
}

}  // namespace
}  // namespace fg
