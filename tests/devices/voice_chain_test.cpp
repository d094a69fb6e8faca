// A voice as a patch plays it: a band-limited sawtooth shaped by an envelope and low-passed,
// rendered Block by Block for two voices with their own frequencies.

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "engine/devices/envelope.h"
#include "engine/devices/filter.h"
#include "engine/devices/oscillator.h"
#include "support/device_harness.h"

namespace fg {
namespace {

using test::DeviceHarness;

struct Voice {
  float frequency;
  std::vector<float> level, out;
};

// Upward zero crossings, interpolated between samples, from sample `from` to `to`; returns the
// frequency they show.
double pitchOf(const std::vector<float>& x, int from, int to) {
  double first = -1.0, last = -1.0;
  int crossings = 0;
  for (int j = from + 1; j < to; ++j) {
    const double a = x[size_t(j) - 1], b = x[size_t(j)];
    if (a < 0.0 && b >= 0.0) {
      const double at = (j - 1) + a / (a - b);
      if (first < 0.0) first = at;
      last = at;
      ++crossings;
    }
  }
  return crossings < 2 ? 0.0 : (crossings - 1) * 44100.0 / (last - first);
}

TEST(VoiceChain, SawtoothThroughEnvelopeAndFilterKeepsItsPitchAndFallsSilent) {
  DeviceHarness h(2);
  Device& frequency = h.add(520);  // no processing: the test writes the voice's frequency
  Device& osc = h.add(513, {{oscillator::kWaveform, oscillator::kSawtooth},
                            {oscillator::kRetrigger, 1},
                            {oscillator::kHarmonicLimit, 7}});
  // Attack 0.1 x 0.03125 s, decay 0.2 x ..., sustain 0.6, release 0.5 x ..., linear segments.
  Device& env = h.add(514, {{envelope::kAttack, 10},
                            {envelope::kDecay, 20},
                            {envelope::kSustain, 60},
                            {envelope::kRelease, 50},
                            {envelope::kTimeScale, 1},
                            {envelope::kAttackCurve, 16},
                            {envelope::kDecayCurve, 16},
                            {envelope::kReleaseCurve, 16}});
  Device& vca = h.add(520);  // the oscillator times the envelope
  Device& filter = h.add(516, {{filter::kFilterMode, kLowPass},
                               {filter::kCutoff, 3000},
                               {filter::kCutoffDepth, 10000}});  // 0 Hz per unit
  DeviceHarness::link(osc, oscillator::kFrequencyIn, frequency);
  DeviceHarness::link(filter, filter::kSignalIn, vca);
  h.resetAll();

  Voice voices[2] = {{440.0f, {}, {}}, {660.0f, {}, {}}};
  constexpr int kHeld = 60, kBlocks = 120;  // gate high for 60 Blocks (0.2 s)
  for (int b = 0; b < kBlocks; ++b) {
    for (int v = 0; v < 2; ++v) {
      Voice& voice = voices[v];
      const float* gate = b < kHeld ? OneSignal : ZeroSignal;
      for (int i = 0; i < kBlockFrames; ++i) frequency.output[i] = voice.frequency;
      const std::vector<float> tone = test::take(h.render(osc, v, gate));
      const std::vector<float> level = test::take(h.render(env, v, gate));
      for (int i = 0; i < kBlockFrames; ++i) vca.output[i] = tone[size_t(i)] * level[size_t(i)];
      const float* out = h.render(filter, v, gate);
      voice.level.insert(voice.level.end(), level.begin(), level.end());
      voice.out.insert(voice.out.end(), out, out + kBlockFrames);
    }
  }

  for (const Voice& voice : voices) {
    // The pitch over the held part, after the attack.
    EXPECT_NEAR(pitchOf(voice.out, 10 * kBlockFrames, kHeld * kBlockFrames), voice.frequency,
                voice.frequency * 0.002);
    double peak = 0.0;
    for (int j = 10 * kBlockFrames; j < kHeld * kBlockFrames; ++j)
      peak = std::max(peak, std::fabs(double(voice.out[size_t(j)])));
    EXPECT_GT(peak, 0.3);
    // The release of 15.6 ms has ended long before the last 20 Blocks: the envelope is exactly
    // 0 and the filter has rung out. Without flush-to-zero (this thread, like the render
    // thread) the guard can leave the filter's memory cycling at its smallest step, 2^-126.
    for (int j = (kBlocks - 20) * kBlockFrames; j < kBlocks * kBlockFrames; ++j) {
      ASSERT_EQ(voice.level[size_t(j)], 0.0f) << j;
      ASSERT_LE(std::fabs(voice.out[size_t(j)]), 0x1p-126f) << j;
    }
  }
}

}  // namespace
}  // namespace fg
