/*
 * Checks the random generator, the noise device, the waveshaper and the compressor against values
 * worked out in the tests. A device test adds the device with stored parameter values, links
 * hand-filled sources where input is needed, calls resetAll and then renders Blocks. Generator
 * states, filter memories and the compressor's follower carry over from one render to the next, so
 * the order of the render calls is part of what is expected. White noise draws from one sequence
 * shared by the voices, while coloured noise draws from a state kept in the Patch.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "engine/devices/compressor.h"
#include "engine/devices/noise.h"
#include "engine/devices/waveshaper.h"
#include "engine/dsp/random.h"
#include "support/device_harness.h"

namespace fg {
namespace {

using test::DeviceHarness;

// A device outside 512..767 is never processed: its output Block is a fixed signal a test
// fills by hand.
Device& addSource(DeviceHarness& h, float value) {
  // The tests go on using references to devices added before this one, so a later add must leave
  // them valid.
  Device& d = h.add(0);
  for (int i = 0; i < kBlockFrames; ++i) d.output[i] = value;
  return d;
}

// --- RandomGenerator ---

TEST(RandomGenerator, SignedSequenceFromTen) {
  // One step multiplies the state by 16807 modulo 2^32, so 10 becomes 168070. Its top 23 bits are
  // 328, and 328 * 2^-22 - 1 = -0.9999218, the first value.
  RandomGenerator g{10};
  const struct {
    double value;
    uint32_t state;
  } expected[] = {{-0.9999217987060547, 168070u},
                  {0.31537771224975586, 2824752490u},
                  {0.5560429096221924, 3341576742u},
                  {-0.5865206718444824, 887940298u}};
  for (const auto& e : expected) {
    EXPECT_EQ(double(nextSigned(g)), e.value);
    // The value drops the low 9 bits of the state, so an error there shows only in this
    // comparison.
    EXPECT_EQ(g.state, e.state);
  }
}

TEST(RandomGenerator, UnitUsesTheSameStepAndTheTop23Bits) {
  RandomGenerator g{10};
  // 168070 >> 9 = 328, so the value is 328 * 2^-23.
  EXPECT_EQ(nextUnit(g), float(328.0 * 0x1p-23));
  EXPECT_EQ(g.state, 168070u);
}

TEST(RandomGenerator, EndsOfTheRange) {
  // 16807 is odd, so it has an inverse modulo 2^32 (Newton's iteration doubles the correct
  // low bits each step): the state before 0xFFFFFFFF gives the largest mantissa.
  uint32_t inverse = 16807u;
  // An odd number times itself is 1 modulo 8, so the start value already has 3 correct low bits;
  // the passes make that 6, 12, 24 and 48, enough for 32.
  for (int k = 0; k < 5; ++k) inverse *= 2u - 16807u * inverse;
  ASSERT_EQ(16807u * inverse, 1u);
  RandomGenerator g{0xFFFFFFFFu * inverse};
  EXPECT_EQ(nextUnit(g), float(1.0 - 0x1p-23));
  // nextUnit has moved the state on, so it is set again to give nextSigned the same step.
  g.state = 0xFFFFFFFFu * inverse;
  EXPECT_EQ(nextSigned(g), float(1.0 - 0x1p-22));
  // Zero times 16807 stays zero, so both calls below read mantissa 0 without setting the state
  // again.
  g.state = 0;
  EXPECT_EQ(nextUnit(g), 0.0f);
  EXPECT_EQ(nextSigned(g), -1.0f);
}

// --- Noise (518) ---

TEST(Noise, WhiteStartsFromTenAfterEveryReset) {
  DeviceHarness h;
  Device& noise = h.add(518, {{noise::kFiltered, 0}});
  // The second pass fails if resetAll leaves the generator where the first Block ended.
  for (int pass = 0; pass < 2; ++pass) {
    h.resetAll();
    const float* out = h.render(noise);
    EXPECT_EQ(double(out[0]), -0.9999217987060547);
    EXPECT_EQ(double(out[1]), 0.31537771224975586);
    EXPECT_EQ(double(out[2]), 0.5560429096221924);
    EXPECT_EQ(double(out[3]), -0.5865206718444824);
  }
}

TEST(Noise, WhiteVoicesShareOneSequenceInRenderOrder) {
  DeviceHarness h(2);
  Device& noise = h.add(518, {{noise::kFiltered, 0}});
  h.resetAll();
  RandomGenerator reference{10};
  // Voice 1 comes first and returns last: the reference runs straight through the three Blocks, so
  // a sequence per voice would fail at the second one.
  for (int v : {1, 0, 1}) {
    const std::vector<float> out = test::take(h.render(noise, v));
    for (int i = 0; i < kBlockFrames; ++i)
      ASSERT_EQ(out[i], nextSigned(reference)) << v << " " << i;
  }
}

// The coloured noise computed from its definition, with its own copy of the channel generator.
struct ColouredReference {
  uint32_t state = 1;
  float s0 = 0, s1 = 0, s2 = 0;

  // Advances the state modulo 2^32 and returns its bits 16 to 30, a value in 0..32767. From state
  // 1 the new state is 1103527590, which gives 16838.
  double draw() {
    state = state * 1103515245u + 12345u;
    return double((state >> 16) % 32768u);
  }
  // Takes three draws per sample, in the order s0, s1, s2, and moves each memory part of the way
  // to its draw. With s0 = 0 and a draw of 16838, s0 becomes about 16838 * (1 - 0.319) = 11466.7.
  float next() {
    double r = draw();
    s0 = float(r + (s0 - r) * double(0.319f));
    r = draw();
    s1 = float(r + (s1 - r) * double(0.7756f));
    r = draw();
    // The sum below uses the unrounded t, while the memory keeps it rounded to float. Using s2 in
    // the sum could change the last bits, and the tests compare for equality.
    const double t = r + (s2 - r) * double(0.9613f);
    s2 = float(t);
    const double sum = double(s0) * double(0.021092379f) + double(s1) * double(0.071134783f) +
                       t * double(0.6887356f);
    // The weights add up to about 0.78096, so with the three memories at mid-range, 16383.5, the
    // scaled sum is about 0.78096 and the result about 0.
    return float((sum * double(6.103701889514923e-05f) - double(0.78096277f)) * 4.0);
  }
};

TEST(Noise, ColouredDrawsFromTheChannelGenerator) {
  DeviceHarness h(2);
  Device& a = h.add(518, {{noise::kFiltered, 1}});
  Device& b = h.add(518, {{noise::kFiltered, 1}});
  h.resetAll();
  ASSERT_EQ(h.patch().noiseState, 1u);  // as the loader leaves it

  ColouredReference voice0;
  std::vector<float> out = test::take(h.render(a, 0));
  for (int i = 0; i < kBlockFrames; ++i) ASSERT_EQ(out[i], voice0.next()) << i;

  // Another device of the Patch, and another voice, continue the one stream with their own
  // memories.
  ColouredReference other;
  // Only the stream position is handed over; the memories of this reference start at 0, as those
  // of a voice not yet rendered do.
  other.state = voice0.state;
  out = test::take(h.render(b, 1));
  for (int i = 0; i < kBlockFrames; ++i) ASSERT_EQ(out[i], other.next()) << i;
  EXPECT_EQ(h.patch().noiseState, other.state);

  // Voice 0 of the first device resumes its memories.
  voice0.state = other.state;
  // The stream has moved on by a Block of the other device, yet s0, s1 and s2 must be as voice 0
  // left them.
  out = test::take(h.render(a, 0));
  for (int i = 0; i < kBlockFrames; ++i) ASSERT_EQ(out[i], voice0.next()) << i;
}

// --- Waveshaper (535) ---

struct ShaperCase {
  const char* name;
  int shape, amount, drive, gain, hardClip;  // stored values
  float input, expected;
};

TEST(Waveshaper, Curves) {
  using namespace waveshaper;
  // Stored values: amount 10 -> 1.0, drive 8 -> 1.0, gain 32 -> 1.0.
  const ShaperCase cases[] = {
      {"identity", kNone, 0, 8, 32, 0, 0.3f, 0.3f},
      {"identity passes large values", kNone, 0, 8, 32, 0, 3.0f, 3.0f},
      {"hard clip high", kNone, 0, 8, 32, 1, 3.0f, 1.0f},
      {"hard clip low", kNone, 0, 8, 32, 1, -3.0f, -1.0f},
      {"hard clip inside", kNone, 0, 8, 32, 1, 0.25f, 0.25f},
      {"drive then gain", kNone, 0, 16, 16, 0, 0.75f, 0.75f},  // x2, then x0.5
      {"arctangent at 1", kArctangent, 10, 8, 32, 0, 1.0f, 0.5f},
      {"cubic", kCubic, 10, 8, 32, 0, 0.5f, 0.375f},  // 0.5 - 0.125
      {"exponential at 0", kExponential, 0, 8, 32, 0, 0.0f, 0.0f},
      {"exponential large", kExponential, 0, 8, 32, 0, 40.0f, 1.0f},
      {"exponential large negative", kExponential, 0, 8, 32, 0, -40.0f, -1.0f},
      {"unknown shape is none", 7, 10, 8, 32, 0, 0.3f, 0.3f},
  };
  // A fresh harness per case keeps one case's state out of the next. The input is constant, so all
  // samples of the Block must equal the one expected value.
  for (const ShaperCase& c : cases) {
    DeviceHarness h;
    Device& shaper = h.add(535, {{kShape, c.shape},
                                 {kShapeAmount, c.amount},
                                 {kDrive, c.drive},
                                 {kOutputGain, c.gain},
                                 {kHardClip, c.hardClip}});
    test::DeviceHarness::link(shaper, kSignalIn, addSource(h, c.input));
    h.resetAll();
    const float* out = h.render(shaper);
    for (int i = 0; i < kBlockFrames; ++i) ASSERT_EQ(out[i], c.expected) << c.name;
  }
}

TEST(Waveshaper, ExponentialKeepsSignAndStaysBelowOne) {
  DeviceHarness h;
  Device& shaper = h.add(535, {{waveshaper::kShape, waveshaper::kExponential},
                               {waveshaper::kDrive, 8},
                               {waveshaper::kOutputGain, 32}});
  Device& src = h.add(0);
  // A ramp in exact steps of 1/8 that starts at -9.375 and crosses 0 at sample 75, so both
  // branches of the curve are covered.
  for (int i = 0; i < kBlockFrames; ++i) src.output[i] = float(i - 75) / 8.0f;
  test::DeviceHarness::link(shaper, waveshaper::kSignalIn, src);
  h.resetAll();
  const float* out = h.render(shaper);
  for (int i = 0; i < kBlockFrames; ++i) {
    const double x = src.output[i];
    EXPECT_EQ(out[i], float(x > 0 ? 1.0 - std::exp(-x) : std::exp(x) - 1.0));
    EXPECT_LE(std::fabs(out[i]), 1.0f);
  }
}

// --- Compressor (537) ---

TEST(Compressor, UnlinkedOutputsOne) {
  DeviceHarness h;
  Device& comp = h.add(537, {{compressor::kThresholdDb, 40},
                             {compressor::kSlope, 8},
                             {compressor::kAttackMs, 10},
                             {compressor::kReleaseMs, 20}});
  h.resetAll();
  // Several Blocks are rendered so that a follower drifting away from rest would show.
  for (int block = 0; block < 3; ++block) {
    const float* out = h.render(comp);
    for (int i = 0; i < kBlockFrames; ++i) ASSERT_EQ(out[i], 1.0f);
  }
}

// thresholdDb -20 (stored 40), attack 0.078125 ms (stored 0) so the follower settles within a
// Block, release 1 ms.
float settledOutput(int storedSlope, float detector) {
  DeviceHarness h;
  Device& comp = h.add(537, {{compressor::kThresholdDb, 40}, {compressor::kSlope, storedSlope}});
  test::DeviceHarness::link(comp, compressor::kKeyIn, addSource(h, detector));
  h.resetAll();
  const float* out = nullptr;
  for (int block = 0; block < 4; ++block) out = h.render(comp);
  // The last sample is read after four Blocks, when the follower has settled, and returned by
  // value because the harness ends here.
  return out[kBlockFrames - 1];
}

TEST(Compressor, SlopeOneGivesOneMinusLPlusLSquared) {
  // With the threshold stored as a float, a detector at k * thr gives the level k exactly.
  const float thr = float(std::pow(10.0, -20.0 * double(0.05f)));
  // The last detector is about ten times the threshold but still has level 1, so the level is
  // capped. Uncapped, a level of 10 would give 1 - 10 + 100 = 91. Level 0.5 gives 0.75.
  const struct {
    float detector;
    float level;
  } cases[] = {{0.0f, 0.0f}, {0.5f * thr, 0.5f}, {0.25f * thr, 0.25f}, {thr, 1.0f}, {1.0f, 1.0f}};
  for (const auto& c : cases) {
    const double l = c.level;
    EXPECT_EQ(settledOutput(16, c.detector), float(1.0 - l + l * l)) << c.level;
  }
}

TEST(Compressor, MinusTwentyDbHalfSlopeSettlesAtMinusTenDb) {
  // Stored slope 8 is 0.5, as 16 is 1, and half of -20 dB is -10 dB, a factor of 10^-0.5.
  const float out = settledOutput(8, 1.0f);
  EXPECT_EQ(out, float(std::pow(10.0, -0.5)));
  EXPECT_NEAR(out, 0.3162, 1e-4);
}

TEST(Compressor, SilentDetectorReleasesBackToUnity) {
  DeviceHarness h;
  Device& comp = h.add(537, {{compressor::kThresholdDb, 40}, {compressor::kSlope, 8}});
  Device& detector = addSource(h, 1.0f);
  test::DeviceHarness::link(comp, compressor::kKeyIn, detector);
  h.resetAll();
  for (int block = 0; block < 2; ++block) h.render(comp);
  // The source's Block is rewritten without a reset, so the follower starts its release from the
  // level it has reached.
  for (int i = 0; i < kBlockFrames; ++i) detector.output[i] = 0.0f;
  const float* out = nullptr;
  // Twenty Blocks span many release times of 1 ms, so what is left of the level is too small to
  // change 1.0f.
  for (int block = 0; block < 20; ++block) out = h.render(comp);
  EXPECT_EQ(out[kBlockFrames - 1], 1.0f);
}

TEST(Compressor, VoicesFollowSeparately) {
  DeviceHarness h(2);
  Device& comp = h.add(537, {{compressor::kThresholdDb, 40}, {compressor::kSlope, 8}});
  test::DeviceHarness::link(comp, compressor::kKeyIn, addSource(h, 1.0f));
  h.resetAll();
  const std::vector<float> first = test::take(h.render(comp, 0));
  // Voice 0 is brought to its settled level first; with a shared follower, voice 1 would start
  // from there and differ from the copy in first.
  for (int block = 0; block < 3; ++block) h.render(comp, 0);
  // Voice 1's follower starts at 0, as voice 0's did.
  EXPECT_EQ(test::take(h.render(comp, 1)), first);
  // Voice 0 is still settled at its first sample, so rendering voice 1 has not moved its follower.
  EXPECT_EQ(h.render(comp, 0)[0], float(std::pow(10.0, -0.5)));
}

}  // namespace
}  // namespace fg
