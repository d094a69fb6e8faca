/*
 * Checks the oscillator from the bottom up: the sawtooth tables, the functions that read them or
 * compute the unlimited waveforms, then the device that picks a waveform and a harmonic count. The
 * device tests use the functions tested before them as their reference, so a fault in a table or
 * function can show up in both places. Tests that read the tables directly call ensureEngineReady
 * first. Device tests add and link the devices, call resetAll, which sets the phases to 0, and
 * then render; phase and gate memory carry over between renders of a voice.
 */
#include "engine/devices/oscillator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "support/device_harness.h"

namespace fg {
namespace {

using test::DeviceHarness;
using test::ScopedRounding;

constexpr double kTwoPi = 6.283185307179586;
constexpr double kSampleTime = 2.2675736545352265e-05;  // 1/44100 in single precision
using oscillator::kPulse;
using oscillator::kSawtooth;
using oscillator::kSine;
using oscillator::kTriangle;

// A device without processing (520): evaluation leaves the Block the test writes untouched.
Device& addSignal(DeviceHarness& h, float value) {
  Device& d = h.add(520);
  for (int i = 0; i < kBlockFrames; ++i) d.output[i] = value;
  return d;
}

// The angle of sample 0 of the first Block after a reset: the phase is 0, only the offset counts.
float firstAngle(int storedOffset) {
  // The stored offset counts 1/256 of a cycle: 37 gives 0.14453125 cycles, an angle of about
  // 0.908.
  return float(storedOffset * 0.00390625 * kTwoPi);
}

// --- Tables and waveform functions ---

TEST(SawTables, MatchATableByTableBuildWithItsOwnAngle) {
  // The tables come from a single pass over all harmonics per angle; each must equal the table
  // built alone, with its own accumulated angle and its own running sum, under the main thread's
  // rounding.
  test::ensureEngineReady();
  // The tables must be ready before this point; the mode set here is for the reference sums below.
  // Rounding to nearest could change the last bits of the running angle and sums, which are
  // compared for equality.
  ScopedRounding loading(FE_TOWARDZERO);
  for (int n : {1, 2, 3, 17, 64}) {
    const float* table = sawTable(n);
    double angle = 0.0;
    int mismatches = 0;
    for (int i = 0; i < kSawTableLength; ++i) {
      double sum = 0.0;
      double a = double(0.63661975f);
      for (int k = 1; k <= n; ++k) {
        // Harmonic k adds sin(k * angle) * (2/pi) / k with alternating sign, which builds a
        // sawtooth that passes 0 upwards at angle 0. The order of the additions matters for the
        // last bits.
        sum += std::sin(double(k) * angle) * (a / double(k));
        a = -a;
      }
      // Mismatches are counted so that a wrong table gives one failure, not one per entry.
      if (table[i] != float(sum)) ++mismatches;
      // The step is 2 pi / 44100. It is added up, not computed as i * step, because the rounding
      // errors that gather in the angle are part of the table's values.
      angle += 0.00014247585730565955;
    }
    EXPECT_EQ(mismatches, 0) << "table " << n;
  }
}

TEST(SawTables, HaveTheSawtoothShape) {
  // Rises from 0 at angle 0 to +1 just below pi, jumps to -1, rises back to 0.
  test::ensureEngineReady();
  // A cycle spans 44100 entries, so 11025 is a quarter of it, where an ideal sawtooth is at 0.5.
  const float* t64 = sawTable(64);
  EXPECT_EQ(t64[0], 0.0f);
  EXPECT_NEAR(t64[11025], 0.5f, 0.01f);                 // pi/2
  EXPECT_NEAR(t64[33075], -0.5f, 0.01f);                // 3 pi/2
  EXPECT_NEAR(sawTable(1)[11025], 0.63661975f, 1e-6f);  // one harmonic: (2/pi) sin
}

TEST(BandLimitedSaw, IndexRoundsTheAngleAndWrapsIntoTheTable) {
  test::ensureEngineReady();
  struct Case {
    float x;
    int index;
  };
  // index = floor(x * 7018.73291015625 + 0.5) reduced into 0..44099.
  const Case cases[] = {
      {0.0f, 0},        {1.0f, 7019},
      {3.0f, 21056},    {6.2831855f, 0},  // float(2 pi) gives 44100: the first entry again
      {-0.001f, 44093},                   // floor(-6.52) = -7, wrapped
      {-7.0f, 39069},                     // floor(-49130.63) = -49131, wrapped
  };
  // The case -7 needs two table lengths added, -49131 + 88200 = 39069, so correcting by a single
  // length is not enough.
  for (const Case& c : cases) {
    for (int n : {1, 5, 64})
      EXPECT_EQ(bandLimitedSaw(n, c.x), double(sawTable(n)[c.index])) << c.x << " n=" << n;
  }
}

// No particular entry is expected for these angles, only one from inside the table. The bound of
// 1.2 leaves room for the overshoot of the partial sums beside the jump, which reaches about 1.18.
TEST(BandLimitedSaw, AnglesBeyondTheIntegerRangeStillReadTheTable) {
  test::ensureEngineReady();
  for (float x : {1e30f, -1e30f, INFINITY, NAN}) {
    const double v = bandLimitedSaw(64, x);
    EXPECT_TRUE(std::isfinite(v)) << x;
    EXPECT_LE(std::fabs(v), 1.2) << x;
  }
}

TEST(BandLimitedSaw, UnlimitedHasTheTablesShapeAndPhase) {
  test::ensureEngineReady();
  struct Case {
    float x;
    double ideal;
  };
  // With a harmonic count of 0 the value is computed, not read from a table. At 3.2 the shifted
  // angle wraps to about 0.0584, and 0.0584 / pi - 1 = -0.98141.
  const Case cases[] = {{0.0f, 0.0},      {0.7853982f, 0.25}, {1.5707964f, 0.5}, {3.1f, 0.98676},
                        {3.2f, -0.98141}, {4.712389f, -0.5},  {6.2f, -0.0264789}};
  for (const Case& c : cases) {
    const double expected =
        std::fmod(double(c.x) + 3.141592653589793, kTwoPi) * 0.3183098861837907 - 1.0;
    EXPECT_EQ(bandLimitedSaw(0, c.x), expected) << c.x;
    EXPECT_NEAR(bandLimitedSaw(0, c.x), c.ideal, 1e-5) << c.x;
    // Cases beside the jump at pi are left out, since 64 harmonics cannot follow the ideal edge
    // there.
    if (std::fabs(c.ideal) < 0.9) {
      EXPECT_NEAR(bandLimitedSaw(64, c.x), c.ideal, 0.02) << c.x;
    }
  }
}

TEST(WrapPhase, IntoZeroToOne) {
  struct Case {
    double x, expected;
  };
  // Negative whole numbers give 1.0 and not 0.0, which is the same point of the cycle, so callers
  // must accept both ends of the range. -1.75 leaves -0.75, and adding 1 gives 0.25.
  const Case cases[] = {{-1.0, 1.0},  {-0.25, 0.75}, {-2.0, 1.0},  {-1.75, 0.25}, {0.0, 0.0},
                        {0.25, 0.25}, {1.0, 0.0},    {1.75, 0.75}, {3.5, 0.5}};
  for (const Case& c : cases) EXPECT_EQ(wrapPhase(c.x), c.expected) << c.x;
}

TEST(BandLimitedPulse, UnlimitedIsHighOverTheWidthFraction) {
  struct Case {
    float width;
    double highUntil;  // the angle where the pulse falls to -1
  };
  // The pulse falls at (1 + width) * pi, so a width of 0.5 keeps it high up to 1.5 pi.
  const Case cases[] = {{0.0f, 3.141592653589793},  // square wave
                        {0.5f, 4.71238898038469},   // three quarters of the cycle
                        {-0.5f, 1.5707963267948966}};
  for (const Case& c : cases) {
    for (int step = 0; step < 628; ++step) {
      // The half step keeps the angles off the rising edge at 0, and the last one, 6.275, is still
      // below 2 pi.
      const float x = float(step * 0.01 + 0.005);
      if (std::fabs(x - c.highUntil) < 1e-4) continue;
      EXPECT_EQ(bandLimitedPulse(x, c.width, 0), x < c.highUntil ? 1.0 : -1.0)
          << "width " << c.width << " x " << x;
    }
  }
}

TEST(BandLimitedPulse, BandLimitedFollowsTheUnlimitedPulseInPhase) {
  test::ensureEngineReady();
  for (float width : {0.0f, 0.5f, -0.5f}) {
    for (int n : {3, 16, 64}) {
      double mean = 0.0;
      const int points = 4410;
      for (int step = 0; step < points; ++step) {
        const float x = float(step * (kTwoPi / points));
        const double limited = bandLimitedPulse(x, width, n);
        // Averages the pulse over exactly one cycle. At width 0.5 it is high for three quarters,
        // so the mean is 0.75 - 0.25 = 0.5, the width itself.
        mean += limited / points;
        // Away from the two edges (0 and the width point) the partial sums stay near +-1.
        const double fall = (double(width) + 1.0) * 3.141592653589793;
        const double distance = std::min({std::fabs(x - fall), double(x), kTwoPi - x});
        // Fewer harmonics make wider edges, so the zone left out shrinks with n: about 0.47 on
        // either side for 16 harmonics and 0.12 for 64.
        if (distance > 1.2 * kTwoPi / n) {
          EXPECT_NEAR(limited, bandLimitedPulse(x, width, 0), 0.25)
              << "width " << width << " n " << n << " x " << x;
        }
      }
      EXPECT_NEAR(mean, width, 0.01) << "width " << width << " n " << n;  // duty (1 + width)/2
    }
  }
}

// --- The device ---

TEST(Oscillator, HarmonicCountFollowsFrequencyAndCap) {
  // The count is the whole part of 22050 / frequency, held to the cap of the stored code. Code 6
  // caps at 32, but at 1000 Hz only 22 harmonics fit, while at 100 Hz the cap decides.
  struct Case {
    int code;
    float frequency;
    int harmonics;
  };
  const Case
      cases[] =
          {
              {7, 30000.0f, 0},  // above 22050 Hz: the unlimited waveform
              {7, 22051.0f, 0}, {7, 22050.0f, 1}, {7, 11025.0f, 2}, {7, 7350.0f, 3},
              {7, 400.0f, 55},  {7, 300.0f, 64},  // 73 capped at 64
              {7, 2.0f, 64},    {7, 1.0f, 64},    {7, 0.0f, 64},    {7, -50.0f, 64},  // as 2 Hz
              {0, 300.0f, 0},   {0, 1.0f, 0},     {0, 30000.0f, 0},  // no band limiting at all
              {1, 100.0f, 3},   {2, 100.0f, 4},   {3, 100.0f, 6},   {4, 100.0f, 8},
              {5, 100.0f, 16},  {6, 100.0f, 32},  {6, 1000.0f, 22}, {3, 30000.0f, 0},
              {8, 100.0f, 64},  // a code past 7 is held to the last table
          };
  for (const Case& c : cases) {
    for (int waveform : {kSawtooth, kPulse}) {
      DeviceHarness h;
      // The offset matters: at angle 0 all sawtooth tables hold 0, so a wrong harmonic count would
      // go unseen.
      Device& osc = h.add(513, {{oscillator::kWaveform, waveform},
                                {oscillator::kPhaseOffset, 37},
                                {oscillator::kHarmonicLimit, c.code}});
      DeviceHarness::link(osc, oscillator::kFrequencyIn, addSignal(h, c.frequency));
      DeviceHarness::link(osc, oscillator::kPulseWidthIn, addSignal(h, 0.25f));
      h.resetAll();
      // Only sample 0 is compared, because there the phase is still 0 and the angle does not
      // depend on the frequency.
      const float out = h.render(osc)[0];
      const double expected = waveform == kSawtooth
                                  ? bandLimitedSaw(c.harmonics, firstAngle(37))
                                  : bandLimitedPulse(firstAngle(37), 0.25f, c.harmonics);
      EXPECT_EQ(out, float(expected))
          << "code " << c.code << " f " << c.frequency << " waveform " << waveform;
    }
  }
}

TEST(Oscillator, SineAndTriangleAtKnownAngles) {
  struct Case {
    int offset;  // stored: offset / 256 cycles
    float sine, triangle;
  };
  const Case cases[] = {{0, 0.0f, 0.0f},     {32, 0.70710678f, 0.5f},
                        {64, 1.0f, 1.0f},    {96, 0.70710678f, 0.5f},
                        {128, 0.0f, 0.0f},   {160, -0.70710678f, -0.5f},
                        {192, -1.0f, -1.0f}, {224, -0.70710678f, -0.5f}};
  for (const Case& c : cases) {
    const double angle = c.offset * 0.00390625 * kTwoPi;
    const float sine = float(std::sin(angle));
    // At offset 64 the shifted angle is pi, half a cycle, so the term inside fabs is 0 and the
    // triangle is at 1. At offset 0 it is -0.25, which gives 1 - 0.25 * 4 = 0.
    const float triangle = float(
        1.0 -
        std::fabs(std::fmod(angle + 1.5707963267948966, kTwoPi) * 0.15915494309189535 - 0.5) * 4.0);
    for (int waveform : {kSine, kTriangle}) {
      // Neither reads the harmonic cap nor the width input.
      for (int code : {0, 7}) {
        DeviceHarness h;
        Device& osc = h.add(513, {{oscillator::kWaveform, waveform},
                                  {oscillator::kPhaseOffset, c.offset},
                                  {oscillator::kHarmonicLimit, code}});
        // The lower limit of 2 Hz applies to the harmonic count only; the phase really stands
        // still here, so the whole Block can be compared with one value.
        DeviceHarness::link(osc, oscillator::kFrequencyIn,
                            addSignal(h, 0.0f));  // 0 Hz: the angle stays put
        DeviceHarness::link(osc, oscillator::kPulseWidthIn, addSignal(h, 0.75f));
        h.resetAll();
        const float* out = h.render(osc);
        const float exact = waveform == kSine ? sine : triangle;
        const float ideal = waveform == kSine ? c.sine : c.triangle;
        // Equality ties the device to the formula, and the check against the hand-written table
        // below ties the formula to the waveform.
        for (int i = 0; i < kBlockFrames; ++i) ASSERT_EQ(out[i], exact) << c.offset;
        EXPECT_NEAR(out[0], ideal, 1e-6f) << c.offset << " waveform " << waveform;
      }
    }
  }
}

TEST(Oscillator, UnknownWaveformIsSilent) {
  DeviceHarness h;
  // With offset 37 a sine would start at about 0.79, so the zeros below do not come from the
  // angle.
  Device& osc = h.add(513, {{oscillator::kWaveform, 4},
                            {oscillator::kPhaseOffset, 37},
                            {oscillator::kHarmonicLimit, 7}});
  h.resetAll();
  const float* out = h.render(osc);
  for (int i = 0; i < kBlockFrames; ++i) EXPECT_EQ(out[i], 0.0f);
}

TEST(Oscillator, UnlinkedFrequencyRunsAtOneHertzWithAPhasePerVoice) {
  DeviceHarness h(4);
  Device& osc = h.add(513, {{oscillator::kWaveform, kSine}});
  h.resetAll();
  std::vector<float> voice0, voice2;
  for (int b = 0; b < 3; ++b) {
    const float* out = h.render(osc, 0);
    voice0.insert(voice0.end(), out, out + kBlockFrames);
  }
  // Voice 0 has already run three Blocks, so a phase shared between voices would make this Block
  // differ from its first one.
  const float* out = h.render(osc, 2);  // voice 2 starts from its own phase 0
  voice2.assign(out, out + kBlockFrames);
  // Reading 450 samples from three Blocks needs kBlockFrames to be at least 150. The tolerance
  // allows for rounding in the accumulated phase.
  for (int j = 0; j < 450; ++j)
    EXPECT_NEAR(voice0[size_t(j)], std::sin(kTwoPi * j / 44100.0), 1e-6) << j;
  for (int j = 0; j < kBlockFrames; ++j) EXPECT_EQ(voice2[size_t(j)], voice0[size_t(j)]) << j;
}

TEST(Oscillator, RisingGateRestartsThePhaseWhenRetriggerIsSet) {
  const float atOffset = float(std::sin(double(firstAngle(37))));
  // The rise is tried at the first sample, where it can only be seen against the gate of the Block
  // before, and at later places in the Block.
  for (int k : {0, 1, 77, 149}) {
    std::vector<float> gate(kBlockFrames, 0.0f);
    for (int i = k; i < kBlockFrames; ++i) gate[size_t(i)] = 1.0f;
    for (int retrigger : {0, 1}) {
      DeviceHarness h;
      Device& osc = h.add(513, {{oscillator::kWaveform, kSine},
                                {oscillator::kPhaseOffset, 37},
                                {oscillator::kRetrigger, retrigger}});
      DeviceHarness::link(osc, oscillator::kFrequencyIn, addSignal(h, 1000.0f));
      h.resetAll();
      h.render(osc, 0, ZeroSignal);  // the phase moves away from 0
      const std::vector<float> out = test::take(h.render(osc, 0, gate.data()));

      // The reference has no retrigger and a gate that stays low, so it shows the phase running on
      // undisturbed through both Blocks.
      DeviceHarness free;
      Device& ref = free.add(513, {{oscillator::kWaveform, kSine}, {oscillator::kPhaseOffset, 37}});
      DeviceHarness::link(ref, oscillator::kFrequencyIn, addSignal(free, 1000.0f));
      free.resetAll();
      free.render(ref, 0, ZeroSignal);
      const std::vector<float> running = test::take(free.render(ref, 0, ZeroSignal));

      for (int i = 0; i < k; ++i) ASSERT_EQ(out[size_t(i)], running[size_t(i)]) << k;
      if (retrigger) {
        // The restart takes effect on the very sample where the gate rises, not on the one after
        // it.
        EXPECT_EQ(out[size_t(k)], atOffset) << k;
        if (k + 1 < kBlockFrames) {
          // One sample at 1000 Hz adds about 0.0226757 cycles to the offset of 37/256, giving a
          // phase of about 0.1672.
          EXPECT_EQ(out[size_t(k) + 1],
                    float(std::sin(wrapPhase(0.14453125 + 1000.0 * kSampleTime) * kTwoPi)))
              << k;
        }
      } else {
        EXPECT_EQ(out, running) << k;
      }
    }
  }
}

TEST(Oscillator, RetriggerGateRestartsAtItsSecondSampleAndAFallChangesNothing) {
  const float atOffset = float(std::sin(double(firstAngle(37))));
  // Each run has its own harness, so the three results start from the same phase and differ only
  // through the second gate.
  auto run = [](const float* secondGate) {
    DeviceHarness h;
    Device& osc = h.add(513, {{oscillator::kWaveform, kSine},
                              {oscillator::kPhaseOffset, 37},
                              {oscillator::kRetrigger, 1}});
    DeviceHarness::link(osc, oscillator::kFrequencyIn, addSignal(h, 1000.0f));
    h.resetAll();
    // Leaves the gate memory high, so a second Block that is high throughout holds no rise.
    h.render(osc, 0, OneSignal);  // rises at sample 0 of this Block
    return test::take(h.render(osc, 0, secondGate));
  };
  const std::vector<float> held = run(OneSignal);
  const std::vector<float> retriggered = run(RetriggerGate);
  const std::vector<float> released = run(ZeroSignal);
  // Shows that the running phase is not at the offset by chance at sample 1, without which the
  // check for a restart there would prove nothing.
  EXPECT_NE(held[1], atOffset);
  EXPECT_EQ(retriggered[0], held[0]);
  EXPECT_EQ(retriggered[1], atOffset);
  EXPECT_EQ(released, held);
}

}  // namespace
}  // namespace fg
