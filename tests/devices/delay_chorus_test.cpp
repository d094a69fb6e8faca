#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "engine/devices/chorus.h"
#include "engine/devices/delay.h"
#include "support/device_harness.h"

namespace fg {
namespace {

using test::DeviceHarness;
using test::ScopedRounding;

// A device outside 512..767 is never processed: its output Block is a signal the test writes.
Device& addSource(DeviceHarness& h) {
  return h.add(0);
}

void fill(Device& src, float value) {
  for (int i = 0; i < kBlockFrames; ++i) src.output[i] = value;
}

// Renders `blocks` Blocks of voice v; the source carries a unit impulse in the first sample of
// the first Block and zeros afterwards. Returns the whole output.
std::vector<float> impulseResponse(DeviceHarness& h, Device& d, Device& src, int blocks,
                                   int v = 0) {
  std::vector<float> out;
  for (int b = 0; b < blocks; ++b) {
    fill(src, 0.0f);
    if (b == 0) src.output[0] = 1.0f;
    const float* block = h.render(d, v);
    out.insert(out.end(), block, block + kBlockFrames);
  }
  return out;
}

void keepStateReset(Device& d) {
  ScopedRounding loading(FE_TOWARDZERO);
  resetDevice(d, false);
}

// --- BytePermutationGenerator ---

TEST(BytePermutationGenerator, FirstDrawsAfterSeedZero) {
  BytePermutationGenerator& g = bytePermutationGenerator;
  g.seed(0);
  EXPECT_EQ(g.index, 0);
  EXPECT_EQ(g.draw(), 0);  // i = 0, b = 0, j = 0: a swap with itself
  EXPECT_EQ(g.draw(), 6);  // i = 1, b = 1, j = 6
  EXPECT_EQ(g.table[1], 6);
  EXPECT_EQ(g.table[6], 1);
  EXPECT_EQ(g.index, 2);
}

TEST(BytePermutationGenerator, SeedDrawsTwoHundredFiftySixPerUnitAndKeepsAPermutation) {
  BytePermutationGenerator& g = bytePermutationGenerator;
  g.seed(0);
  for (int n = 0; n < 512; ++n) g.draw();
  const BytePermutationGenerator byHand = g;
  g.seed(2);
  EXPECT_EQ(std::vector<uint8_t>(g.table, g.table + 256),
            std::vector<uint8_t>(byHand.table, byHand.table + 256));
  EXPECT_EQ(g.index, 0);
  std::vector<int> seen(256, 0);
  for (uint8_t b : g.table) ++seen[b];
  EXPECT_EQ(seen, std::vector<int>(256, 1));
}

TEST(BytePermutationGenerator, NegativeSeedDrawsNothing) {
  BytePermutationGenerator& g = bytePermutationGenerator;
  g.seed(-3);
  for (int k = 0; k < 256; ++k) ASSERT_EQ(g.table[k], k);
}

// --- Delay (529) ---

// An impulse through a delay of d samples (d = delayTime * 44100, within a thousandth of a
// whole number) comes out at d + 1, shared between the two nearest samples.
void expectDelayedImpulse(const std::vector<float>& out, double d, double gain) {
  const int first = int(std::floor(d)) + 1;
  const double frac = d - std::floor(d);
  for (int n = 0; n < int(out.size()); ++n) {
    if (n == first)
      EXPECT_NEAR(out[n], gain * (1.0 - frac), 1e-6) << n;
    else if (n == first + 1)
      EXPECT_NEAR(out[n], gain * frac, 1e-6) << n;
    else
      ASSERT_EQ(out[n], 0.0f) << n;
  }
}

TEST(Delay, ImpulseComesOutOnceAfterDelayPlusOne) {
  for (int samples : {1, 100, 149, 150, 11025, 16384}) {
    for (int storedFeedback : {0, 64, 127}) {
      DeviceHarness h;
      Device& delay = h.add(529, {{delay::kDelayTime, samples - 1},
                                  {delay::kFeedback, storedFeedback},
                                  {delay::kFeedbackOn, 0}});
      Device& src = addSource(h);
      DeviceHarness::link(delay, delay::kSignalIn, src);
      h.resetAll();
      const double d = double(delay.param(delay::kDelayTime)) * 44100.0;
      ASSERT_NEAR(d, samples, 1e-3);
      const int blocks = (samples + 3) / kBlockFrames + 2;
      SCOPED_TRACE(samples);
      expectDelayedImpulse(impulseResponse(h, delay, src, blocks), d, 1.0);
    }
  }
}

TEST(Delay, FeedbackRepeatsEveryPeriodScaledByG) {
  DeviceHarness h;
  Device& delay = h.add(529, {{delay::kDelayTime, 99},
                              {delay::kFeedback, 64},
                              {delay::kFeedbackOn, 1}});  // 100 samples, g = 64/127
  Device& src = addSource(h);
  DeviceHarness::link(delay, delay::kSignalIn, src);
  h.resetAll();
  const double g = delay.param(delay::kFeedback);
  const double d = double(delay.param(delay::kDelayTime)) * 44100.0;
  const std::vector<float> out = impulseResponse(h, delay, src, 4);
  // Each pass is a two-tap fractional delay whose taps add up to 1, so the k-th repeat sums
  // to g^k around k * (d + 1).
  double expected = g;
  for (int k = 1; k <= 5; ++k, expected *= g) {
    const int centre = int(std::lround(k * (d + 1.0)));
    double sum = 0;
    for (int n = centre - 2; n <= centre + 2; ++n) sum += out[n];
    EXPECT_NEAR(sum, expected, 1e-6) << k;
  }
  for (int n = 0; n < 98; ++n) ASSERT_EQ(out[n], 0.0f) << n;
}

TEST(Delay, FeedbackZeroIsSilent) {
  DeviceHarness h;
  Device& delay =
      h.add(529, {{delay::kDelayTime, 99}, {delay::kFeedback, 0}, {delay::kFeedbackOn, 1}});
  Device& src = addSource(h);
  DeviceHarness::link(delay, delay::kSignalIn, src);
  h.resetAll();
  for (float y : impulseResponse(h, delay, src, 3)) ASSERT_EQ(y, 0.0f);
}

TEST(Delay, ModulationAddsSecondsAndWrapsAroundTheLine) {
  DeviceHarness h;
  Device& delay = h.add(529, {{delay::kDelayTime, 99},
                              {delay::kModDepth, 255}});  // 100 samples plus modDepth 1 s per unit
  Device& src = addSource(h);
  Device& mod = addSource(h);
  fill(mod, 1.0f);
  DeviceHarness::link(delay, delay::kSignalIn, src);
  DeviceHarness::link(delay, delay::kModulationIn, mod);
  h.resetAll();
  // 100 + 44100 samples taken modulo the 32768-sample line.
  const double d =
      (double(delay.param(delay::kDelayTime)) + double(delay.param(delay::kModDepth))) * 44100.0 -
      32768.0;
  ASSERT_NEAR(d, 11432.0, 0.01);
  expectDelayedImpulse(impulseResponse(h, delay, src, 78), d, 1.0);
}

// A modulation of 200 s takes the position before the offset that keeps it positive (about
// 190 s of line): the read wraps back into the line and comes out as the same delay modulo the
// line, as a smaller modulation would, for every voice's line (voice 0's is the first in the
// buffer, where a read before the start would land outside it).
TEST(Delay, ModulationBeyondTheOffsetStillReadsInsideTheLine) {
  for (const float seconds : {200.0f, 1000.0f}) {
    for (const int v : {0, 15}) {
      SCOPED_TRACE(std::to_string(seconds) + " s, voice " + std::to_string(v));
      DeviceHarness h;
      Device& delay = h.add(529, {{delay::kDelayTime, 99}, {delay::kModDepth, 255}});
      Device& src = addSource(h);
      Device& mod = addSource(h);
      fill(mod, seconds);
      DeviceHarness::link(delay, delay::kSignalIn, src);
      DeviceHarness::link(delay, delay::kModulationIn, mod);
      h.resetAll();
      const double total = (double(delay.param(delay::kDelayTime)) +
                            double(seconds) * double(delay.param(delay::kModDepth))) *
                           44100.0;
      ASSERT_GT(total, 8388608.0 + 2.0 * kBlockFrames);  // the operand goes negative
      const double d = std::fmod(total, 32768.0);
      const int blocks = int(d) / kBlockFrames + 3;
      expectDelayedImpulse(impulseResponse(h, delay, src, blocks, v), d, 1.0);
    }
  }
}

TEST(Delay, EverySixteenVoicesHaveTheirOwnLine) {
  DeviceHarness h(1);  // one note column, yet a Phrase may render voice 15
  Device& delay = h.add(529, {{delay::kDelayTime, 99}});
  Device& src = addSource(h);
  DeviceHarness::link(delay, delay::kSignalIn, src);
  h.resetAll();
  fill(src, 1.0f);
  h.render(delay, 0);
  const double d = double(delay.param(delay::kDelayTime)) * 44100.0;
  expectDelayedImpulse(impulseResponse(h, delay, src, 2, 15), d, 1.0);
}

TEST(Delay, KeepStateResetClearsLinesAndKeepsWritePositions) {
  DeviceHarness h(2);
  Device& delay = h.add(529, {{delay::kDelayTime, 99}});
  Device& src = addSource(h);
  DeviceHarness::link(delay, delay::kSignalIn, src);
  h.resetAll();
  fill(src, 1.0f);
  h.render(delay, 0);
  h.render(delay, 0);
  h.render(delay, 1);
  ASSERT_EQ(delayWritePosition(delay, 0), 300u);
  ASSERT_EQ(delayWritePosition(delay, 1), 150u);

  keepStateReset(delay);
  EXPECT_EQ(delayWritePosition(delay, 0), 300u);
  EXPECT_EQ(delayWritePosition(delay, 1), 150u);
  fill(src, 0.0f);
  for (int v : {0, 1})
    for (int b = 0; b < 2; ++b)
      for (float y : test::take(h.render(delay, v))) ASSERT_EQ(y, 0.0f);

  h.resetAll(true);
  EXPECT_EQ(delayWritePosition(delay, 0), 0u);
}

// --- Chorus (530) ---

// Stored scales: baseRate (stored + 1) / 64; depthRatio and the three spreads / 128.
TEST(Chorus, NoLinesIsSilent) {
  DeviceHarness h;
  Device& chorus = h.add(530, {{chorus::kSeed, 5},
                               {chorus::kBaseDelay, 100},
                               {chorus::kDepthRatio, 64},
                               {chorus::kBaseRate, 100},
                               {chorus::kDelaySpread, 64},
                               {chorus::kDepthSpread, 64},
                               {chorus::kRateSpread, 64}});
  Device& src = addSource(h);
  DeviceHarness::link(chorus, chorus::kSignalIn, src);
  h.resetAll();
  fill(src, 0.5f);
  for (int b = 0; b < 3; ++b)
    for (float y : test::take(h.render(chorus))) ASSERT_EQ(y, 0.0f);
}

TEST(Chorus, DepthZeroLinesAreFixedDelaysThatAdd) {
  const struct {
    int lines, baseDelay;
  } cases[] = {{1, 0}, {1, 100}, {2, 100}, {4, 149}, {8, 2048}};
  for (const auto& c : cases) {
    DeviceHarness h;
    // depthRatio 0 and delaySpread 0: every line delays by exactly baseDelay; the rate and
    // depth spreads then change nothing.
    Device& chorus = h.add(530, {{chorus::kSeed, 7},
                                 {chorus::kLineCount, c.lines},
                                 {chorus::kBaseDelay, c.baseDelay},
                                 {chorus::kDepthRatio, 0},
                                 {chorus::kBaseRate, 200},
                                 {chorus::kDelaySpread, 0},
                                 {chorus::kDepthSpread, 90},
                                 {chorus::kRateSpread, 90}});
    Device& src = addSource(h);
    DeviceHarness::link(chorus, chorus::kSignalIn, src);
    h.resetAll();
    const std::vector<float> out =
        impulseResponse(h, chorus, src, (c.baseDelay + 1) / kBlockFrames + 2);
    for (int n = 0; n < int(out.size()); ++n)
      ASSERT_EQ(out[n], n == c.baseDelay + 1 ? float(c.lines) : 0.0f) << c.lines << " " << n;
  }
}

TEST(Chorus, LineDelayIsTruncated) {
  // After Seed(0) the first draw is 0, so r1 - 127 = -127 and the delay is
  // trunc(100 * (1 + 0.5 * 127 * float(1/127))) = trunc(149.9999998) = 149, not 150.
  DeviceHarness h;
  Device& chorus = h.add(530, {{chorus::kSeed, 0},
                               {chorus::kLineCount, 1},
                               {chorus::kBaseDelay, 100},
                               {chorus::kBaseRate, 10},
                               {chorus::kDelaySpread, 64}});
  Device& src = addSource(h);
  DeviceHarness::link(chorus, chorus::kSignalIn, src);
  h.resetAll();
  const std::vector<float> out = impulseResponse(h, chorus, src, 2);
  for (int n = 0; n < int(out.size()); ++n) ASSERT_EQ(out[n], n == 150 ? 1.0f : 0.0f) << n;
}

// A test signal that a modulated tap position shows in.
void fillRamp(Device& src, int block) {
  for (int i = 0; i < kBlockFrames; ++i)
    src.output[i] = float(std::sin(0.05 * double(block * kBlockFrames + i)));
}

std::vector<float> renderRamp(DeviceHarness& h, Device& d, Device& src, int blocks) {
  std::vector<float> out;
  for (int b = 0; b < blocks; ++b) {
    fillRamp(src, b);
    const float* block = h.render(d);
    out.insert(out.end(), block, block + kBlockFrames);
  }
  return out;
}

constexpr std::initializer_list<DeviceHarness::Stored> kSpreadChorus = {
    {chorus::kSeed, 4321},      {chorus::kLineCount, 6},  {chorus::kBaseDelay, 1000},
    {chorus::kDepthRatio, 64},  {chorus::kBaseRate, 254}, {chorus::kDelaySpread, 50},
    {chorus::kDepthSpread, 60}, {chorus::kRateSpread, 70}};

TEST(Chorus, SameSeedBuildsTheSameLines) {
  DeviceHarness h;
  Device& a = h.add(530, kSpreadChorus);
  Device& b = h.add(530, kSpreadChorus);
  Device& other = h.add(530, kSpreadChorus);
  DeviceHarness::setStored(other, chorus::kSeed, 4322);
  Device& src = addSource(h);
  for (Device* d : {&a, &b, &other}) DeviceHarness::link(*d, chorus::kSignalIn, src);
  h.resetAll();  // the generator is reseeded for every chorus, in list order
  const std::vector<float> outA = renderRamp(h, a, src, 12);
  EXPECT_EQ(renderRamp(h, b, src, 12), outA);
  EXPECT_NE(renderRamp(h, other, src, 12), outA);
}

TEST(Chorus, KeepStateResetKeepsPhasesAndClearsLines) {
  DeviceHarness h;
  Device& reset = h.add(530, kSpreadChorus);
  Device& quiet = h.add(530, kSpreadChorus);
  Device& fresh = h.add(530, kSpreadChorus);
  Device& src = addSource(h);
  for (Device* d : {&reset, &quiet, &fresh}) DeviceHarness::link(*d, chorus::kSignalIn, src);
  h.resetAll();

  // Both devices run their phases for ten Blocks; one hears a signal, the other silence.
  renderRamp(h, reset, src, 10);
  fill(src, 0.0f);
  for (int b = 0; b < 10; ++b) h.render(quiet);
  const float phase = chorusPhase(reset, 0, 0);
  ASSERT_NE(phase, 0.0f);
  ASSERT_EQ(chorusPhase(quiet, 0, 0), phase);

  keepStateReset(reset);
  for (int k = 0; k < 6; ++k) EXPECT_EQ(chorusPhase(reset, k, 0), chorusPhase(quiet, k, 0));
  // Cleared lines with the phases kept: the same output as the device that heard silence,
  // and not that of a device whose phases start at 0.
  const std::vector<float> out = renderRamp(h, reset, src, 6);
  EXPECT_EQ(out, renderRamp(h, quiet, src, 6));
  EXPECT_NE(out, renderRamp(h, fresh, src, 6));
}

TEST(Chorus, PhasesArePerVoice) {
  DeviceHarness h(2);
  Device& chorus = h.add(530, kSpreadChorus);
  Device& src = addSource(h);
  DeviceHarness::link(chorus, chorus::kSignalIn, src);
  h.resetAll();
  fill(src, 0.25f);
  for (int b = 0; b < 3; ++b) h.render(chorus, 0);
  EXPECT_NE(chorusPhase(chorus, 0, 0), 0.0f);
  EXPECT_EQ(chorusPhase(chorus, 0, 1), 0.0f);
  EXPECT_EQ(chorusPhase(chorus, 0, 15), 0.0f);
  // A voice beyond the note columns runs its own phases and line too.
  for (int b = 0; b < 3; ++b) h.render(chorus, 15);
  EXPECT_EQ(chorusPhase(chorus, 0, 15), chorusPhase(chorus, 0, 0));
  EXPECT_EQ(chorusPhase(chorus, 0, 1), 0.0f);
}

}  // namespace
}  // namespace fg
