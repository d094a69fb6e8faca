// Equaliser (534): eight cookbook biquads in series, per-voice histories.

#include "engine/devices/equaliser.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "engine/dsp/denormal_guard.h"
#include "support/device_harness.h"

namespace fg::test {
namespace {

constexpr int kBlock = 150;

using equaliser::kHighShelf;
using equaliser::kLowShelf;
using equaliser::kOff;
using equaliser::kPeaking;

struct Band {
  int type;       // -1 .. 6
  int frequency;  // Hz
  int gain;       // steps of 1.6 dB, -15 .. 15
  int q;          // Q = 2^(q/8), -32 .. 32
};

void setBand(Device& eq, int b, const Band& band) {
  DeviceHarness::setStored(eq, equaliser::kBandType0 + b, band.type + 1);
  DeviceHarness::setStored(eq, equaliser::kBandFrequency0 + b, band.frequency);
  DeviceHarness::setStored(eq, equaliser::kBandGain0 + b, band.gain + 15);
  DeviceHarness::setStored(eq, equaliser::kBandQ0 + b, band.q + 32);
}

// A reproducible broadband test signal.
std::vector<float> noiseBlock(uint32_t& seed) {
  std::vector<float> x(kBlock);
  for (float& s : x) {
    seed = seed * 1664525u + 1013904223u;
    s = float(int32_t(seed >> 8) - (1 << 23)) / float(1 << 23);
  }
  return x;
}

void fill(Device& source, const std::vector<float>& x) {
  std::copy(x.begin(), x.end(), source.output);
}

// --- A plain reference: each band designed alone, then run over the whole signal in turn ---

struct Biquad {
  double b0, b1, b2, a1, a2;
};

// The cookbook designs for f Hz, g steps of 1.6 dB and Q = 2^(q/8), computed as the device's
// reset computes them: on the loading thread, rounding toward zero.
Biquad design(const Band& band) {
  ScopedRounding loading(FE_TOWARDZERO);
  const double f = band.frequency, g = band.gain, q = band.q;
  const double w0 = f * 0.00014247585730565955;
  const double cs = std::cos(w0), sn = std::sin(w0);
  const double alpha = sn / (2.0 * std::pow(2.0, q * 0.125));
  const double A = std::pow(10.0, g * 1.6 * 0.025);
  const double k = 2.0 * std::sqrt(A) * alpha;
  Biquad c{};
  if (band.type == kPeaking) {
    const double a0 = 1.0 + alpha / A;
    c = {(1.0 + alpha * A) / a0, -2.0 * cs / a0, (1.0 - alpha * A) / a0, -2.0 * cs / a0,
         (1.0 - alpha / A) / a0};
  } else if (band.type == kLowShelf) {
    const double a0 = (A + 1.0) + (A - 1.0) * cs + k;
    c = {A * ((A + 1.0) - (A - 1.0) * cs + k) / a0, 2.0 * A * ((A - 1.0) - (A + 1.0) * cs) / a0,
         A * ((A + 1.0) - (A - 1.0) * cs - k) / a0, -2.0 * ((A - 1.0) + (A + 1.0) * cs) / a0,
         ((A + 1.0) + (A - 1.0) * cs - k) / a0};
  } else if (band.type == kHighShelf) {
    const double a0 = (A + 1.0) - (A - 1.0) * cs + k;
    c = {A * ((A + 1.0) + (A - 1.0) * cs + k) / a0, -2.0 * A * ((A - 1.0) + (A + 1.0) * cs) / a0,
         A * ((A + 1.0) + (A - 1.0) * cs - k) / a0, 2.0 * ((A - 1.0) - (A + 1.0) * cs) / a0,
         ((A + 1.0) - (A - 1.0) * cs - k) / a0};
  }
  return {denormalGuard(c.b0), denormalGuard(c.b1), denormalGuard(c.b2), denormalGuard(c.a1),
          denormalGuard(c.a2)};
}

// The whole signal through the bands in order, each band's output rounded to float. Only the
// three designed types filter; an off band and the types without a design (3..6) pass the
// signal on untouched.
std::vector<float> referenceChain(const std::vector<Band>& bands, std::vector<float> x) {
  ScopedRounding playing(FE_TONEAREST);
  for (const Band& band : bands) {
    if (band.type < kPeaking || band.type > kHighShelf) continue;
    const Biquad c = design(band);
    double x1 = 0.0, x2 = 0.0, y1 = 0.0, y2 = 0.0;
    for (float& sample : x) {
      const double in = sample;
      const double y = denormalGuard(c.b0 * in + c.b1 * x1 + c.b2 * x2 - (c.a1 * y1 + c.a2 * y2));
      sample = float(y);
      y2 = y1;
      y1 = y;
      x2 = x1;
      x1 = in;
    }
  }
  return x;
}

// Four Blocks of an impulse, silence, a step down to -0.5 in the middle of a Block and a tone,
// or of the unlinked input's constant 1.
TEST(Equaliser, EverySampleEqualsThePlainReference) {
  const struct {
    const char* name;
    std::vector<Band> bands;  // bands 0, 1, ...; the rest stay off
    bool linked;
  } kCases[] = {
      {"peaking", {{kPeaking, 1000, 6, 4}}, true},
      {"low shelf", {{kLowShelf, 150, -7, 0}}, true},
      {"high shelf", {{kHighShelf, 6000, 5, -3}}, true},
      {"narrow peak near half the sample rate", {{kPeaking, 20000, 15, 32}}, true},
      {"wide shelf above the sample rate", {{kLowShelf, 65535, -15, -32}}, true},
      {"peak cut and high shelf in series, off bands between",
       {{kPeaking, 900, -9, 8}, {kOff, 440, 15, 0}, {5, 2000, -15, 0}, {kHighShelf, 3000, 7, 2}},
       true},
      {"unlinked input", {{kLowShelf, 200, 5, 0}, {kPeaking, 300, 12, -8}}, false},
  };
  constexpr int kBlocks = 4;
  std::vector<float> signal(kBlocks * kBlock);
  for (int n = 0; n < int(signal.size()); ++n)
    signal[size_t(n)] = n == 0    ? 1.0f
                        : n < 225 ? 0.0f
                        : n < 400 ? -0.5f
                                  : float(0.3 * std::sin(0.37 * n));
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    DeviceHarness h;
    Device& eq = h.add(534);
    Device& source = h.add(520);
    if (c.linked) DeviceHarness::link(eq, equaliser::kSignalIn, source);
    for (size_t b = 0; b < c.bands.size(); ++b) setBand(eq, int(b), c.bands[b]);
    h.resetAll();
    const std::vector<float> in = c.linked ? signal : std::vector<float>(signal.size(), 1.0f);
    const std::vector<float> expected = referenceChain(c.bands, in);
    for (int block = 0; block < kBlocks; ++block) {
      fill(source, std::vector<float>(signal.begin() + block * kBlock,
                                      signal.begin() + (block + 1) * kBlock));
      const std::vector<float> out = take(h.render(eq));
      for (int i = 0; i < kBlock; ++i)
        ASSERT_EQ(out[size_t(i)], expected[size_t(block * kBlock + i)]) << block << " " << i;
    }
    // Not a case that the chain leaves alone.
    EXPECT_NE(expected, in);
  }
}

TEST(Equaliser, BandsWithoutFormulaPassTheSignalUnchanged) {
  // Off (-1) and the types without a design (3..6), in every band, with arbitrary settings.
  for (int type : {int(kOff), 3, 4, 5, 6}) {
    SCOPED_TRACE(type);
    DeviceHarness h;
    Device& eq = h.add(534);
    Device& source = h.add(520);
    DeviceHarness::link(eq, equaliser::kSignalIn, source);
    for (int b = 0; b < equaliser::kBands; ++b)
      setBand(eq, b, {type, 300 + 1000 * b, 15 - 4 * b, 8 - 5 * b});
    h.resetAll();
    uint32_t seed = 7;
    for (int block = 0; block < 4; ++block) {
      const std::vector<float> x = noiseBlock(seed);
      fill(source, x);
      EXPECT_EQ(take(h.render(eq)), x);
    }
  }
}

TEST(Equaliser, PeakWithZeroGainIsIdentityUpToCoefficientRounding) {
  for (const Band& band :
       {Band{kPeaking, 1000, 0, 0}, Band{kPeaking, 60, 0, 32}, Band{kPeaking, 15000, 0, -32}}) {
    SCOPED_TRACE(band.frequency);
    DeviceHarness h;
    Device& eq = h.add(534);
    Device& source = h.add(520);
    DeviceHarness::link(eq, equaliser::kSignalIn, source);
    setBand(eq, 3, band);
    h.resetAll();
    uint32_t seed = 11;
    for (int block = 0; block < 20; ++block) {
      const std::vector<float> x = noiseBlock(seed);
      fill(source, x);
      const std::vector<float> y = take(h.render(eq));
      for (int i = 0; i < kBlock; ++i) ASSERT_NEAR(y[i], x[i], 1e-6) << block << " " << i;
    }
  }
}

// An unlinked input filters a constant 1.0: the output settles at the chain's gain at 0 Hz,
// A^2 = 10^(1.6 g / 20) for a low shelf and 1 for a peak or a high shelf. The coefficients are
// rounded to single precision, which moves the gain of a band by up to a few parts in 10^4.
TEST(Equaliser, ConstantInputSettlesAtTheGainAtZeroHertz) {
  const struct {
    std::vector<Band> bands;
    double expected;
  } kCases[] = {
      {{{kLowShelf, 200, 5, 0}}, std::pow(10.0, 1.6 * 5 / 20.0)},
      {{{kLowShelf, 500, -15, 8}}, std::pow(10.0, 1.6 * -15 / 20.0)},
      {{{kPeaking, 300, 12, 0}}, 1.0},
      {{{kHighShelf, 2000, -9, 4}}, 1.0},
      {{{kHighShelf, 3000, 7, 0}, {kPeaking, 1000, -6, 8}, {kLowShelf, 150, 3, -4}},
       std::pow(10.0, 1.6 * 3 / 20.0)},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.expected);
    DeviceHarness h;
    Device& eq = h.add(534);
    for (size_t b = 0; b < c.bands.size(); ++b) setBand(eq, int(b), c.bands[b]);
    h.resetAll();
    const float* y = nullptr;
    for (int block = 0; block < 200; ++block) y = h.render(eq);
    EXPECT_NEAR(y[kBlock - 1], c.expected, 1e-3 * c.expected);
  }
}

// A sine at the centre of a peaking band comes out scaled by A^2.
TEST(Equaliser, PeakGainAtItsCentreFrequency) {
  for (int gain : {-15, -4, 6, 15}) {
    SCOPED_TRACE(gain);
    DeviceHarness h;
    Device& eq = h.add(534);
    Device& source = h.add(520);
    DeviceHarness::link(eq, equaliser::kSignalIn, source);
    setBand(eq, 0, {kPeaking, 1000, gain, 0});
    h.resetAll();
    // 1000 Hz: 441 samples are exactly ten periods.
    std::vector<float> y;
    for (int n = 0; n < 150 * 100; n += kBlock) {
      for (int i = 0; i < kBlock; ++i)
        source.output[i] =
            float(0.5 * std::sin(2.0 * std::numbers::pi * 1000.0 * (n + i) / 44100.0));
      const std::vector<float> out = take(h.render(eq));
      y.insert(y.end(), out.begin(), out.end());
    }
    double energy = 0.0;
    for (size_t i = y.size() - 441; i < y.size(); ++i) energy += double(y[i]) * y[i];
    const double amplitude = std::sqrt(2.0 * energy / 441.0);
    EXPECT_NEAR(amplitude / 0.5, std::pow(10.0, 1.6 * gain / 20.0), 2e-4);
  }
}

// Bands that pass the signal unchanged (off, or a type without formula) may sit anywhere in
// the chain: the output is that of the active bands alone, bit for bit.
TEST(Equaliser, PassingBandsBetweenActiveOnesChangeNothing) {
  const Band peak{kPeaking, 900, 6, 6};
  const Band shelf{kLowShelf, 180, -5, -3};
  const Band high{kHighShelf, 6000, 4, 2};
  DeviceHarness h;
  Device& spread = h.add(534);
  Device& packed = h.add(534);
  Device& source = h.add(520);
  DeviceHarness::link(spread, equaliser::kSignalIn, source);
  DeviceHarness::link(packed, equaliser::kSignalIn, source);
  setBand(spread, 0, peak);
  setBand(spread, 1, {kOff, 440, 15, 0});
  setBand(spread, 2, {4, 2000, -15, 0});
  setBand(spread, 4, shelf);
  setBand(spread, 5, {6, 100, 9, 9});
  setBand(spread, 7, high);
  setBand(packed, 0, peak);
  setBand(packed, 1, shelf);
  setBand(packed, 2, high);
  h.resetAll();
  uint32_t seed = 3;
  for (int block = 0; block < 10; ++block) {
    fill(source, noiseBlock(seed));
    const std::vector<float> a = take(h.render(spread));
    const std::vector<float> b = take(h.render(packed));
    EXPECT_EQ(a, b) << block;
  }
}

TEST(Equaliser, EachVoiceHasItsOwnHistoryAndResetsClearIt) {
  DeviceHarness h(16);
  Device& shared = h.add(534);
  Device& alone = h.add(534);
  Device& source = h.add(520);
  DeviceHarness::link(shared, equaliser::kSignalIn, source);
  DeviceHarness::link(alone, equaliser::kSignalIn, source);
  for (Device* eq : {&shared, &alone}) {
    setBand(*eq, 0, {kPeaking, 700, 9, 4});
    setBand(*eq, 1, {kLowShelf, 120, -7, 0});
  }
  h.resetAll();
  uint32_t seedA = 5, seedB = 9;
  std::vector<std::vector<float>> first;
  for (int block = 0; block < 6; ++block) {
    const std::vector<float> x = noiseBlock(seedA);
    fill(source, x);
    const std::vector<float> reference = take(h.render(alone, 0));
    fill(source, x);
    EXPECT_EQ(take(h.render(shared, 0)), reference) << block;
    fill(source, noiseBlock(seedB));
    h.render(shared, 15);
    first.push_back(reference);
  }
  // Not a keep-state type: a reset after a pre-render clears every history.
  h.resetAll(false);
  seedA = 5;
  for (int block = 0; block < 6; ++block) {
    fill(source, noiseBlock(seedA));
    EXPECT_EQ(take(h.render(shared, 0)), first[size_t(block)]) << block;
  }
}

}  // namespace
}  // namespace fg::test
