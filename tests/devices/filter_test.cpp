/*
 * Checks the filter from the inside out: first the rounding guard on single numbers, then
 * coefficient sets against closed formulas and frequency responses, and last whole Blocks rendered
 * by the device. Several device tests run a reference recursion beside the device, on a state
 * struct of the same type, and ask for equal floats. Where the cutoff moves per sample, the
 * reference keeps a fixed order: design the new set while lastCutoff still tells whether a set
 * existed, store the cutoff, then filter the sample and shift the history.
 */
#include "engine/devices/filter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <vector>

#include "support/device_harness.h"

namespace fg {
namespace {

using test::DeviceHarness;
using test::ScopedRounding;

constexpr double kPi = 3.141592653589793;
// Rounded to single precision first and only then widened, so the blend weights carry that
// rounding error. An exact 1.0 / 150 would give slightly different weights, which matters in
// comparisons for equal floats.
constexpr double kBlendStep = double(0.006666667f);  // 1/150 in single precision
// The stored depth is offset by this amount: kNoDepth + 2000 means 2000 Hz per unit of the cutoff
// input.
constexpr int kNoDepth = 10000;                      // stored cutoffDepth of 0 Hz

// --- denormalGuard ---

TEST(DenormalGuard, FlushesAndSnapsTinyValues) {
  struct Case {
    int rounding;
    double v, expected;
  };
  // The expected values follow from adding 2^-103 in single precision and subtracting it again.
  // Floats just above 2^-103 lie 2^-126 apart, so a tiny input survives only in multiples of that
  // step: 3 x 2^-127 is 1.5 steps, ties to the even 2 steps and comes back as 2^-125.
  const Case cases[] = {
      {FE_TONEAREST, 0.0, 0.0},
      {FE_TONEAREST, 0x1p-128, 0.0},  // below 2^-127: gone
      {FE_TONEAREST, -0x1p-128, 0.0},
      {FE_TONEAREST, 0x1p-127, 0.0},                  // half a step: ties to the even 2^-103
      {FE_TONEAREST, 0x3p-127, 0x1p-125},             // 1.5 steps of 2^-126: ties to 2 steps
      {FE_TONEAREST, 0x1p-126 + 0x1p-149, 0x1p-126},  // snapped to a multiple of 2^-126
      {FE_TONEAREST, 0x1p-110, 0x1p-110},
      {FE_TONEAREST, 1e-40, 0.0},
      {FE_TONEAREST, 1.0, 1.0},
      {FE_TONEAREST, -0.75, -0.75},
      {FE_TONEAREST, 0.1, double(0.1f)},  // otherwise only the rounding to float
      // Toward zero (a sampler pre-render), subtracting 2^-103 takes a positive value one step
      // down in double precision.
      {FE_TOWARDZERO, 1.0, 0.99999999999999989},
  };
  for (const Case& c : cases) {
    ScopedRounding mode(c.rounding);
    const double r = denormalGuard(c.v);
    EXPECT_EQ(r, c.expected) << c.v;
  }
}

// --- Coefficient design ---

FilterVoiceState freshState() {
  // Zeroed history and coefficients, as after a reset. The -1 in lastCutoff marks that no set
  // exists yet; left at 0 it would read as a set already designed for 0 Hz.
  FilterVoiceState s;
  std::memset(&s, 0, sizeof s);
  s.lastCutoff = -1.0f;
  return s;
}

// Designs a first set, so no blend is requested. The rounding mode is pinned because the results
// are compared bit for bit. A test that wants a following set to blend must give lastCutoff a real
// cutoff itself.
FilterVoiceState designed(int mode, float cut, double res) {
  ScopedRounding playing(FE_TONEAREST);
  FilterVoiceState s = freshState();
  computeFilterCoefficients(s, mode, cut, res);
  return s;
}

// The response of a coefficient set at f Hz; a1 and a2 are subtracted in the kernel.
double magnitude(const FilterVoiceState& s, double f) {
  // z1 is one sample of delay at f: exactly 1 at 0 Hz and about -1 at 22050 Hz. The gain at 0 Hz
  // is therefore (c0 + c1 + c2) / (1 + c3 + c4).
  const std::complex<double> z1 = std::polar(1.0, -2.0 * kPi * f / 44100.0);
  const float* c = s.coefficients;
  const std::complex<double> num = double(c[0]) + double(c[1]) * z1 + double(c[2]) * z1 * z1;
  const std::complex<double> den = 1.0 + double(c[3]) * z1 + double(c[4]) * z1 * z1;
  return std::abs(num / den);
}

TEST(FilterCoefficients, LowAndHighPassFollowTheirFormulas) {
  const double cut = 1000.0, res = 0.25;
  const double g = (1.0 - res) * 1.4132135623255977;
  // g is the damping, which falls as the resonance rises, and t is the prewarped cutoff. For 1000
  // Hz and resonance 0.25, g is about 1.061, t about 0.0714 and h about 14.01, so lowL is about
  // 0.00471.
  const double t = std::tan(cut * kPi * 2.2675736961451248e-05);
  const double h = 1.0 / t;
  const double lowL = 1.0 / (h * h + g * h + 1.0);
  const double highL = 1.0 / (t * t + g * t + 1.0);
  const float low[5] = {float(lowL), float(2.0 * lowL), float(lowL),
                        float(2.0 * lowL * (1.0 - h * h)), float(lowL * (h * h - g * h + 1.0))};
  const float high[5] = {float(highL), float(-2.0 * highL), float(highL),
                         float(2.0 * highL * (t * t - 1.0)), float(highL * (t * t - g * t + 1.0))};
  const FilterVoiceState lp = designed(kLowPass, 1000.0f, res);
  const FilterVoiceState hp = designed(kHighPass, 1000.0f, res);
  for (int j = 0; j < 5; ++j) {
    EXPECT_EQ(lp.coefficients[j], low[j]) << j;
    EXPECT_EQ(hp.coefficients[j], high[j]) << j;
  }
  EXPECT_EQ(lp.blendPending, 0);  // the first set after a reset
}

TEST(FilterCoefficients, LowAndHighPassResponses) {
  struct Case {
    float cut;
    double res;
  };
  // The tolerances below allow for coefficients stored as floats. For the low-pass at 200 Hz, 1 +
  // c3 + c4 is only about 0.0008, so rounding errors near 1e-7 in c3 and c4 already shift the gain
  // at 0 Hz by about one part in 10^4.
  const Case cases[] = {{1000.0f, 0.0}, {5000.0f, 0.5}, {200.0f, 0.9}, {15000.0f, 0.25}};
  for (const Case& c : cases) {
    const double g = (1.0 - c.res) * 1.4132135623255977;
    const FilterVoiceState lp = designed(kLowPass, c.cut, c.res);
    const FilterVoiceState hp = designed(kHighPass, c.cut, c.res);
    // The prewarped bilinear transform keeps the analogue 1/g at the cutoff.
    EXPECT_NEAR(magnitude(lp, c.cut) * g, 1.0, 1e-3) << c.cut;
    EXPECT_NEAR(magnitude(hp, c.cut) * g, 1.0, 1e-3) << c.cut;
    EXPECT_NEAR(magnitude(lp, 0.0), 1.0, 1e-3) << c.cut;
    EXPECT_NEAR(magnitude(hp, 22050.0), 1.0, 1e-3) << c.cut;
    // Double zeros at Nyquist (low-pass) and at 0 Hz (high-pass).
    EXPECT_EQ(lp.coefficients[1], 2.0f * lp.coefficients[0]);
    // Exact equality is fair here: doubling changes only the exponent, so rounding 2L to float
    // gives twice the rounded L.
    EXPECT_EQ(hp.coefficients[1], -2.0f * hp.coefficients[0]);
    EXPECT_EQ(lp.coefficients[2], lp.coefficients[0]);
    EXPECT_EQ(hp.coefficients[2], hp.coefficients[0]);
  }
  // Resonance 0: damping 1.4132135623255977, a hair under Butterworth's sqrt(2).
  EXPECT_NEAR(magnitude(designed(kLowPass, 1000.0f, 0.0), 1000.0), 0.70761, 1e-4);
}

TEST(FilterCoefficients, BandPassHasZerosAtDcAndNyquist) {
  struct Case {
    float cut;
    double res;
  };
  // 39.6 is a stored resonance of 99 times the band-pass scale of 0.4, far above the values used
  // for the other two modes.
  const Case cases[] = {{1000.0f, 0.4}, {300.0f, 2.0}, {8000.0f, 10.0},
                        {1000.0f, 0.0}, {50.0f, 39.6}, {21950.0f, 0.5}};
  for (const Case& c : cases) {
    const FilterVoiceState bp = designed(kBandPass, c.cut, c.res);
    const float* k = bp.coefficients;
    // With k1 = 0 and k0 = -k2 the numerator is k0 (1 - z1 squared), which vanishes at z1 = 1 and
    // z1 = -1. At 0 Hz z1 is exact, so the magnitude is exactly 0; at Nyquist the sine of pi is
    // not quite 0 in double precision, hence a bound.
    EXPECT_EQ(k[1], 0.0f) << c.cut << " " << c.res;
    EXPECT_EQ(k[0], -k[2]) << c.cut << " " << c.res;
    EXPECT_NE(k[2], 0.0f);
    EXPECT_EQ(magnitude(bp, 0.0), 0.0);
    EXPECT_LT(magnitude(bp, 22050.0), 1e-6);
  }
  // The band lies around the centre.
  const FilterVoiceState bp = designed(kBandPass, 1000.0f, 4.0);
  EXPECT_GT(magnitude(bp, 1000.0), 10.0 * magnitude(bp, 100.0));
  EXPECT_GT(magnitude(bp, 1000.0), 10.0 * magnitude(bp, 10000.0));
}

TEST(FilterCoefficients, CutoffIsClampedIntoTenTo21950Hz) {
  for (int mode : {kLowPass, kHighPass, kBandPass}) {
    const FilterVoiceState low = designed(mode, 10.0f, 0.3);
    const FilterVoiceState high = designed(mode, 21950.0f, 0.3);
    for (float cut : {0.0f, -500.0f, 5.0f, 9.99f, -INFINITY}) {
      EXPECT_EQ(std::memcmp(designed(mode, cut, 0.3).coefficients, low.coefficients,
                            sizeof low.coefficients),
                0)
          << mode << " " << cut;
    }
    for (float cut : {21950.5f, 30000.0f, 1e9f, INFINITY}) {
      EXPECT_EQ(std::memcmp(designed(mode, cut, 0.3).coefficients, high.coefficients,
                            sizeof high.coefficients),
                0)
          << mode << " " << cut;
    }
    // Cutoffs just inside the range must still give their own sets. Without these two checks a
    // clamp with too narrow limits, or a design that ignores the cutoff, could pass.
    EXPECT_NE(designed(mode, 10.5f, 0.3).coefficients[0], low.coefficients[0]) << mode;
    EXPECT_NE(designed(mode, 21000.0f, 0.3).coefficients[0], high.coefficients[0]) << mode;
  }
}

TEST(FilterCoefficients, OtherModeKeepsTheSetButStillAsksForABlend) {
  FilterVoiceState s = designed(kLowPass, 1000.0f, 0.0);
  const FilterVoiceState before = s;
  // Makes the state count as having a set. With lastCutoff still at -1 the next call would be
  // treated as the first design and would request no blend.
  s.lastCutoff = 1000.0f;
  {
    ScopedRounding playing(FE_TONEAREST);
    computeFilterCoefficients(s, 3, 2000.0f, 0.0);
  }
  EXPECT_EQ(std::memcmp(s.coefficients, before.coefficients, sizeof s.coefficients), 0);
  EXPECT_EQ(std::memcmp(s.previousCoefficients, before.coefficients, sizeof s.coefficients), 0);
  EXPECT_EQ(s.blendPending, 1);
}

// --- The device ---

// A device without processing (520): its Block is the signal the test writes.
Device& addSignal(DeviceHarness& h) {
  return h.add(520);
}

// The caller's seed advances with each sample, so successive Blocks continue one reproducible
// sequence. The upper 24 bits, shifted down by 2^23, fit a float exactly and give values from -1
// up to just below 1.
void fillNoise(Device& src, uint32_t& seed) {
  for (int i = 0; i < kBlockFrames; ++i) {
    seed = seed * 1664525u + 1013904223u;
    src.output[i] = float(int32_t(seed >> 8) - (1 << 23)) / float(1 << 23);
  }
}

// Refers to the live state, which the next render changes; copy it to keep a snapshot.
FilterVoiceState& voiceOf(Device& d, int v = 0) {
  return deviceState<FilterState>(d).voices[v];
}

// The grouping and order of the terms are part of the expected result, since floating-point
// addition is not associative. The history is held as floats and widened to double for the sum.
double kernel(const float* c, double x, const FilterVoiceState& s) {
  return (double(c[0]) * x + double(c[1]) * double(s.x1) + double(c[2]) * double(s.x2)) -
         (double(c[4]) * double(s.y2) + double(c[3]) * double(s.y1));
}

// One sample of the reference filter: the guarded output of the current set, blended with the
// old set when the sample changed it.
float referenceSample(FilterVoiceState& s, double x, int i, bool changed) {
  double w = denormalGuard(kernel(s.coefficients, x, s));
  if (changed) {
    const double old = kernel(s.previousCoefficients, x, s);
    // The old set's weight falls with the position in the Block: 150/150 at sample 0, one half at
    // sample 75 and 1/150 at sample 149. Only the new set's output passes through the guard; the
    // old one is blended in raw.
    w = w + (old - w) * double(kBlockFrames - i) * kBlendStep;
  }
  const float out = float(w);
  // The history moves only after both kernels have read it, and the older entries move first so
  // that none is overwritten. Both sets share this one history, which stores the blended output as
  // a float.
  s.y2 = s.y1;
  s.y1 = out;
  s.x2 = s.x1;
  s.x1 = float(x);
  return out;
}

TEST(Filter, UnlinkedInputGivesSilence) {
  for (int mode : {kLowPass, kHighPass, kBandPass}) {
    DeviceHarness h;
    Device& f = h.add(516, {{filter::kFilterMode, mode},
                            {filter::kCutoff, 1000},
                            {filter::kResonance, 50},
                            {filter::kCutoffDepth, kNoDepth}});
    h.resetAll();
    for (int b = 0; b < 3; ++b) {
      const float* out = h.render(f);
      for (int i = 0; i < kBlockFrames; ++i) ASSERT_EQ(out[i], 0.0f) << mode;
    }
  }
}

TEST(Filter, ConstantSettingsComputeTheFirstSetOnceWithoutBlend) {
  for (int mode : {kLowPass, kHighPass, kBandPass}) {
    DeviceHarness h;
    Device& f = h.add(516, {{filter::kFilterMode, mode},
                            {filter::kCutoff, 1500},
                            {filter::kResonance, 30},
                            {filter::kCutoffDepth, kNoDepth}});
    Device& src = addSignal(h);
    DeviceHarness::link(f, filter::kSignalIn, src);
    h.resetAll();
    // The stored 30 is scaled by a mode-dependent step, giving about 12 for the band-pass and 0.3
    // otherwise. The product is rounded to float before it is widened, and skipping that would
    // design slightly different coefficients.
    const double res =
        double(float(30.0 * double(mode == kBandPass ? 0.40000001f : 0.0099999998f)));
    FilterVoiceState ref = designed(mode, 1500.0f, res);
    uint32_t seed = 7;
    for (int b = 0; b < 4; ++b) {
      fillNoise(src, seed);
      const float* out = h.render(f);
      for (int i = 0; i < kBlockFrames; ++i)
        ASSERT_EQ(out[i], referenceSample(ref, src.output[i], i, false)) << mode << " " << i;
    }
    const FilterVoiceState& st = voiceOf(f);
    EXPECT_EQ(std::memcmp(st.coefficients, ref.coefficients, sizeof ref.coefficients), 0);
    for (float c : st.previousCoefficients) EXPECT_EQ(c, 0.0f);  // never replaced
    EXPECT_EQ(st.lastCutoff, 1500.0f);
  }
}

TEST(Filter, CutoffChangeAtBlockStartKeepsSampleZeroOnTheOldSet) {
  DeviceHarness h;
  Device& f = h.add(516, {{filter::kFilterMode, kLowPass},
                          {filter::kCutoff, 1000},
                          {filter::kResonance, 20},
                          {filter::kCutoffDepth, kNoDepth}});
  Device& src = addSignal(h);
  DeviceHarness::link(f, filter::kSignalIn, src);
  h.resetAll();
  uint32_t seed = 3;
  fillNoise(src, seed);
  h.render(f);

  // Copied before the second render, so the reference starts with the same set, history and
  // lastCutoff as the device.
  FilterVoiceState ref = voiceOf(f);
  f.params[filter::kCutoff].value = 3000.0f;  // as an automation lane would set it between Blocks
  fillNoise(src, seed);
  {
    ScopedRounding playing(FE_TONEAREST);
    computeFilterCoefficients(ref, kLowPass, 3000.0f, double(ref.lastResonance));
  }
  ASSERT_EQ(ref.blendPending, 1);
  // Saved before referenceSample shifts the history, because the old set's output at sample 0 has
  // to be computed from the history as it stood then.
  FilterVoiceState oldOnly = ref;
  const float* out = h.render(f);
  ScopedRounding playing(FE_TONEAREST);
  EXPECT_EQ(out[0], referenceSample(ref, src.output[0], 0, true));
  // Weight 150/150 of the old set (1/150 in single precision makes it a hair above 1).
  EXPECT_NEAR(out[0], float(kernel(oldOnly.previousCoefficients, src.output[0], oldOnly)), 1e-6f);
  // The blend covers only the sample at which the set changed. From sample 1 on, the new set runs
  // alone, on a history that includes the blended sample 0.
  for (int i = 1; i < kBlockFrames; ++i)
    ASSERT_EQ(out[i], referenceSample(ref, src.output[i], i, false)) << i;
  EXPECT_EQ(voiceOf(f).blendPending, 0);
}

TEST(Filter, PerSampleCutoffBlendsEverySampleWithFallingWeight) {
  for (int mode : {kLowPass, kHighPass, kBandPass}) {
    DeviceHarness h;
    // cutoff 500 Hz + 2000 Hz per unit of input 1, which ramps over the Block.
    Device& f = h.add(516, {{filter::kFilterMode, mode},
                            {filter::kCutoff, 500},
                            {filter::kResonance, 40},
                            {filter::kCutoffDepth, kNoDepth + 2000}});
    Device& src = addSignal(h);
    Device& mod = addSignal(h);
    DeviceHarness::link(f, filter::kSignalIn, src);
    DeviceHarness::link(f, filter::kCutoffIn, mod);
    h.resetAll();
    const float k = mode == kBandPass ? 0.40000001f : 0.0099999998f;
    const double res = double(float(40.0 * double(k)));
    FilterVoiceState ref = freshState();
    uint32_t seed = 11;
    ScopedRounding playing(FE_TONEAREST);
    for (int b = 0; b < 2; ++b) {
      fillNoise(src, seed);
      // The ramp runs on across both Blocks, from 0 to 299/300, so the cutoff climbs from 500 Hz
      // to about 2493 Hz and differs at each sample.
      for (int i = 0; i < kBlockFrames; ++i) mod.output[i] = float(b * kBlockFrames + i) / 300.0f;
      const float* out = h.render(f);
      for (int i = 0; i < kBlockFrames; ++i) {
        const float cut = float(500.0 + double(mod.output[i]) * 2000.0);
        // Must be read before lastCutoff is overwritten below. It is true only for sample 0 of the
        // first Block, which has no older set to blend with; sample 0 of the second Block does
        // blend.
        const bool first = ref.lastCutoff == -1.0f;
        computeFilterCoefficients(ref, mode, cut, res);
        ref.lastCutoff = cut;
        ASSERT_EQ(out[i], referenceSample(ref, src.output[i], i, !first)) << mode << " " << i;
      }
    }
  }
}

TEST(Filter, ResonanceChangesCountOnlyWhenTheyShowAsAFloat) {
  // Input 2 alternates between two values whose resonance differs in double precision; the
  // set is replaced only if it also differs once rounded to float.
  const float scale = float(50.0 * double(0.0099999998f));
  const float base = float(30.0 * double(0.0099999998f));
  auto resonance = [&](float c2) { return double(base) + double(c2) * double(scale); };
  float same = 0.0f, apart = 0.0f;  // 0: not found yet
  float a = 1.0f;
  // Searches neighbouring floats for one pair of each kind. Near 0.8 floats lie 2^-24 apart, and
  // one step of the input moves the resonance by the same amount. In those units the first three
  // resonances are 13421772.5, 13421773.5 and 13421774.5, and ties to even make them 13421772,
  // 13421774 and 13421774: the first pair differs as floats, the second does not.
  for (int n = 0; n < 64 && (same == 0.0f || apart == 0.0f); ++n) {
    const float b = std::nextafter(a, 2.0f);
    const bool differs = resonance(a) != resonance(b);
    const bool showsAsFloat = float(resonance(a)) != float(resonance(b));
    if (differs && !showsAsFloat && same == 0.0f) same = a;
    if (showsAsFloat && apart == 0.0f) apart = a;
    a = b;
  }
  // Zero can serve as the not-found mark because the search starts at 1 and only goes up.
  ASSERT_NE(same, 0.0f);
  ASSERT_NE(apart, 0.0f);
  for (float first : {same, apart}) {
    DeviceHarness h;
    Device& f = h.add(516, {{filter::kFilterMode, kLowPass},
                            {filter::kCutoff, 1000},
                            {filter::kResonance, 30},
                            {filter::kCutoffDepth, kNoDepth},
                            {filter::kResonanceDepth, 50}});
    Device& mod = addSignal(h);
    DeviceHarness::link(f, filter::kResonanceIn, mod);
    for (int i = 0; i < kBlockFrames; ++i)
      mod.output[i] = (i & 1) ? std::nextafter(first, 2.0f) : first;
    h.resetAll();
    h.render(f);
    const FilterVoiceState& st = voiceOf(f);
    bool replaced = false;
    // The reset leaves previousCoefficients at zero, so a non-zero entry shows that a set was
    // replaced. In the same case the set from sample 0 stays; in the apart case the last design
    // comes from sample 149, an odd one, which holds the upper neighbour.
    for (float c : st.previousCoefficients) replaced = replaced || c != 0.0f;
    EXPECT_EQ(replaced, first == apart);
    // The set is designed from the resonance in double precision.
    const FilterVoiceState ref =
        designed(kLowPass, 1000.0f, resonance(first == same ? first : std::nextafter(first, 2.0f)));
    EXPECT_EQ(std::memcmp(st.coefficients, ref.coefficients, sizeof ref.coefficients), 0);
  }
}

TEST(Filter, ModeChangeReplacesTheSetWithABlend) {
  DeviceHarness h;
  Device& f = h.add(516, {{filter::kFilterMode, kLowPass},
                          {filter::kCutoff, 1000},
                          {filter::kResonance, 30},
                          {filter::kCutoffDepth, kNoDepth}});
  Device& src = addSignal(h);
  DeviceHarness::link(f, filter::kSignalIn, src);
  h.resetAll();
  uint32_t seed = 5;
  fillNoise(src, seed);
  h.render(f);
  // A copy, since the next render overwrites the live state. The replaced set stays readable in
  // previousCoefficients after its blend has ended.
  const FilterVoiceState lowPass = voiceOf(f);
  f.params[filter::kFilterMode].value = float(kHighPass);
  fillNoise(src, seed);
  h.render(f);
  const FilterVoiceState& st = voiceOf(f);
  EXPECT_EQ(std::memcmp(st.previousCoefficients, lowPass.coefficients, sizeof st.coefficients), 0);
  EXPECT_EQ(st.lastMode, kHighPass);
  EXPECT_EQ(
      std::memcmp(
          st.coefficients,
          designed(kHighPass, 1000.0f, double(float(30.0 * double(0.0099999998f)))).coefficients,
          sizeof st.coefficients),
      0);
}

TEST(Filter, ResonanceAboveOneIsNotLimited) {
  DeviceHarness h;
  // resonance 0.99 + 1 x resonanceDepth 1.0: damping below zero, poles outside the unit circle.
  Device& f = h.add(516, {{filter::kFilterMode, kLowPass},
                          {filter::kCutoff, 1000},
                          {filter::kResonance, 99},
                          {filter::kCutoffDepth, kNoDepth},
                          {filter::kResonanceDepth, 100}});
  Device& mod = addSignal(h);
  for (int i = 0; i < kBlockFrames; ++i) mod.output[i] = 1.0f;
  DeviceHarness::link(f, filter::kResonanceIn, mod);
  h.resetAll();
  h.render(f);
  // Resonance 1.99 gives a damping of about -1.40, which puts this coefficient near 1.22. It is
  // the product of the two poles, so a value above 1 means that at least one lies outside the unit
  // circle. The signal input is unlinked, so the output does not grow here.
  EXPECT_GT(voiceOf(f).coefficients[4], 1.0f);
  EXPECT_GT(voiceOf(f).lastResonance, 1.0f);
}

TEST(Filter, VoicesKeepTheirOwnMemory) {
  DeviceHarness h(2);
  Device& f = h.add(516, {{filter::kFilterMode, kLowPass},
                          {filter::kCutoff, 800},
                          {filter::kResonance, 10},
                          {filter::kCutoffDepth, kNoDepth}});
  Device& src = addSignal(h);
  DeviceHarness::link(f, filter::kSignalIn, src);
  h.resetAll();
  uint32_t seed = 9;
  fillNoise(src, seed);
  // Copied out of the device's output, which later renders reuse. The second render of voice 0
  // then moves its history on, so voice 1 can match the first Block only if it does not share that
  // history.
  const std::vector<float> first = test::take(h.render(f, 0));
  h.render(f, 0);
  const std::vector<float> other = test::take(h.render(f, 1));  // fresh history on voice 1
  EXPECT_EQ(other, first);
}

}  // namespace
}  // namespace fg
