#include "engine/devices/reverb.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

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
