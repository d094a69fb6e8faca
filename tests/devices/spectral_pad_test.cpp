// Spectral pad generator (519): the table build, the start positions and the playback.

#include "engine/devices/spectral_pad.h"

#include <gtest/gtest.h>
#include <kiss_fft.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "engine/devices/pitch.h"
#include "support/device_harness.h"

namespace fg::test {
namespace {

constexpr int kBlock = 150;
constexpr int kLength = kPadTableLength;

struct Pad {
  int harmonics = 1;
  int bandwidth = 1;      // cents
  int scaleStored = 127;  // bandwidthScale (stored - 127) / 127: 127 is 0
  int falloff = 0;
  std::vector<int> levels;  // stored, 32767 is 1.0
  int seed = 1;
};

Device& addPad(DeviceHarness& h, const Pad& p) {
  Device& pad = h.add(519);
  DeviceHarness::setStored(pad, pad::kHarmonicCount, p.harmonics - 1);
  DeviceHarness::setStored(pad, pad::kBandwidth, p.bandwidth - 1);
  DeviceHarness::setStored(pad, pad::kBandwidthScale, p.scaleStored);
  DeviceHarness::setStored(pad, pad::kFalloff, p.falloff);
  for (int h = 1; h <= pad::kMaxHarmonics; ++h) {
    DeviceHarness::setStored(pad, pad::kHarmonicLevel1 + h - 1,
                             h <= int(p.levels.size()) ? p.levels[size_t(h - 1)] : 0);
  }
  DeviceHarness::setStored(pad, pad::kPhaseSeed, p.seed - 1);
  return pad;
}

std::vector<double> tableOf(const Device& pad) {
  std::vector<double> t(kLength);
  for (int n = 0; n < kLength; ++n) t[size_t(n)] = spectralPadTableSample(pad, n);
  return t;
}

float catmullRom(double a, double b, double c, double d, double t) {
  return float(
      b +
      0.5 * t * ((c - a) + t * ((2.0 * a - 5.0 * b + 4.0 * c - d) + t * (d + 3.0 * (b - c) - a))));
}

// The build written out plainly, every bin of every harmonic visited, under the loading
// thread's rounding. The random draws are those of the 16807 generator, taken from the top
// 23 bits of the state: m * 2^-22 - 1.
std::vector<double> referenceTable(const Device& pad) {
  ScopedRounding loading(FE_TOWARDZERO);
  std::vector<kiss_fft_cpx> spectrum(kLength, kiss_fft_cpx{0.0, 0.0}), out(kLength);
  const int harmonics = int(pad.param(pad::kHarmonicCount));
  const double base =
      (std::pow(2.0, double(pad.param(pad::kBandwidth)) * 0.0008333333535119891) - 1.0) *
      130.80999755859375;
  for (int h = 1; h <= harmonics; ++h) {
    const double level = pad.param(pad::kHarmonicLevel1 + h - 1);
    const float amp =
        float((h % 2 ? 1.0 : 2.0) * level / std::pow(double(h), pad.param(pad::kFalloff)));
    const float bwi =
        float(std::pow(double(h), pad.param(pad::kBandwidthScale)) * base * 1.1337868272676133e-05);
    const float fi = float(double(h) * 130.80999755859375 * 2.2675736545352265e-05);
    for (int k = 0; k < kLength / 2; ++k) {
      const float x = float(k * 0x1p-18 - fi);
      const double y = (double(x) / bwi) * (double(x) / bwi);
      if (y <= 14.71280603) spectrum[size_t(k)].r += std::exp(-y) / bwi * amp;
    }
  }
  uint32_t state = uint32_t(pad.param(pad::kPhaseSeed));
  for (int k = 0; k < kLength / 2; ++k) {
    state *= 16807u;
    const double angle = (double(state >> 9) * 0x1p-22 - 1.0) * 3.1415927410125732;
    const double a = spectrum[size_t(k)].r;
    spectrum[size_t(k)] = {std::cos(angle) * a, std::sin(angle) * a};
  }
  kiss_fft_cfg cfg = kiss_fft_alloc(kLength, 1, nullptr, nullptr);
  kiss_fft(cfg, spectrum.data(), out.data());
  kiss_fft_free(cfg);
  double peak = 0.0;
  for (const kiss_fft_cpx& c : out) peak = std::max(peak, std::fabs(c.r));
  peak = std::max(peak, 9.999999747378752e-06);
  std::vector<double> table(kLength);
  for (int n = 0; n < kLength; ++n) table[size_t(n)] = out[size_t(n)].r / (peak * 1.4142);
  return table;
}

TEST(SpectralPad, TableMatchesAPlainBuild) {
  const Pad kCases[] = {
      // Wide bands growing with the harmonic number: the bands overlap.
      {50, 127, 254, 0, std::vector<int>(50, 32767), 64},
      // Very narrow bands shrinking with the harmonic number.
      {50, 1, 0, 3, std::vector<int>(50, 20000), 1},
      {7, 60, 190, 2, {32767, 0, 1000, 32767, 5, 17000, 32767}, 33},
  };
  for (const Pad& p : kCases) {
    SCOPED_TRACE(p.seed);
    DeviceHarness h;
    Device& pad = addPad(h, p);
    h.resetAll();
    const std::vector<double> table = tableOf(pad);
    const std::vector<double> reference = referenceTable(pad);
    for (int n = 0; n < kLength; ++n) ASSERT_EQ(table[size_t(n)], reference[size_t(n)]) << n;
  }
}

TEST(SpectralPad, AllLevelsZeroGiveSilence) {
  DeviceHarness h(16);
  Device& pad = addPad(h, {50, 127, 200, 1, {}, 9});
  h.resetAll();
  for (int n = 0; n < kLength; ++n) ASSERT_EQ(spectralPadTableSample(pad, n), 0.0) << n;
  for (int v : {0, 5, 15}) EXPECT_EQ(take(h.render(pad, v)), std::vector<float>(kBlock)) << v;
}

// One harmonic with a band of 1 cent: nearly all of it lands in bin 778 (fi = 777.58 bins),
// so at an input of F Hz the tone is F * 778 * (44100 / 2^18) / 130.81 = 1.000548 F.
TEST(SpectralPad, OneNarrowHarmonicIsAPureToneAtTheInputFrequency) {
  DeviceHarness h;
  Device& pad = addPad(h, {1, 1, 127, 0, {32767}, 5});
  Device& frequency = h.add(520);
  DeviceHarness::link(pad, pad::kFrequencyIn, frequency);
  h.resetAll();

  double peak = 0.0;
  for (int n = 0; n < kLength; ++n)
    peak = std::max(peak, std::fabs(spectralPadTableSample(pad, n)));
  EXPECT_NEAR(peak, 1.0 / 1.4142, 1e-15);

  std::fill(frequency.output, frequency.output + kBlock, 440.0f);
  std::vector<float> out;
  for (int block = 0; block < 294; ++block) {
    const std::vector<float> b = take(h.render(pad));
    out.insert(out.end(), b.begin(), b.end());
  }
  // Upward zero crossings, placed between samples by linear interpolation.
  std::vector<double> crossings;
  for (size_t i = 1; i < out.size(); ++i) {
    if (out[i - 1] < 0.0f && out[i] >= 0.0f)
      crossings.push_back(double(i - 1) + out[i - 1] / (double(out[i - 1]) - out[i]));
  }
  ASSERT_GT(crossings.size(), 400u);
  const double measured =
      double(crossings.size() - 1) / (crossings.back() - crossings.front()) * 44100.0;
  const double expected = 440.0 * 0.007644675672054291 * 778.0 * 44100.0 / kLength;
  EXPECT_NEAR(measured, expected, 0.01);

  // Read at one table sample per sample (130.81 Hz) for a whole table, the output reaches the
  // table's peak.
  std::fill(frequency.output, frequency.output + kBlock, 130.81f);
  float loudest = 0.0f;
  for (int block = 0; block < kLength / kBlock + 2; ++block)
    for (float s : take(h.render(pad))) loudest = std::max(loudest, std::fabs(s));
  EXPECT_NEAR(loudest, 1.0 / 1.4142, 1e-4);
}

// The magnitudes of the table's spectrum are the band amplitudes. Wide bands (127 cents, about
// 30 bins) sum to the same total whatever their position, so the totals compare the harmonics'
// amplitudes: with equal levels and no falloff the even harmonic has twice the others.
TEST(SpectralPad, EvenHarmonicsEnterAtTwiceTheLevel) {
  DeviceHarness h;
  Device& pad = addPad(h, {3, 127, 127, 0, {32767, 32767, 32767}, 2});
  h.resetAll();
  std::vector<kiss_fft_cpx> in(kLength), spectrum(kLength);
  for (int n = 0; n < kLength; ++n) in[size_t(n)] = {spectralPadTableSample(pad, n), 0.0};
  kiss_fft_cfg cfg = kiss_fft_alloc(kLength, 0, nullptr, nullptr);
  kiss_fft(cfg, in.data(), spectrum.data());
  kiss_fft_free(cfg);
  double band[4] = {};
  for (int hn = 1; hn <= 3; ++hn) {
    const int centre = int(std::lround(hn * 777.58));
    for (int k = centre - 300; k <= centre + 300; ++k)
      band[hn] += std::hypot(spectrum[size_t(k)].r, spectrum[size_t(k)].i);
  }
  EXPECT_NEAR(band[2] / band[1], 2.0, 1e-6);
  EXPECT_NEAR(band[3] / band[1], 1.0, 1e-6);
}

TEST(SpectralPad, UnlinkedFrequencyPlaysAtOneHertz) {
  DeviceHarness h;
  const Pad p{4, 30, 127, 1, {32767, 20000, 10000, 5000}, 3};
  Device& unlinked = addPad(h, p);
  Device& linked = addPad(h, p);
  Device& one = h.add(520);
  std::fill(one.output, one.output + kBlock, 1.0f);
  DeviceHarness::link(linked, pad::kFrequencyIn, one);
  h.resetAll();
  for (int block = 0; block < 5; ++block)
    EXPECT_EQ(take(h.render(unlinked)), take(h.render(linked))) << block;
}

TEST(SpectralPad, NegativeOrZeroFrequencyHoldsTheOutput) {
  DeviceHarness h(16);
  Device& pad = addPad(h, {6, 40, 150, 1, {32767, 32767, 32767, 32767, 32767, 32767}, 12});
  Device& frequency = h.add(520);
  DeviceHarness::link(pad, pad::kFrequencyIn, frequency);
  h.resetAll();

  // At rest from the start: the interpolation at the start position.
  const double start = spectralPadReadPosition(pad, 3);
  const double n = std::floor(start);
  const int k = int(n);
  const float atStart =
      catmullRom(spectralPadTableSample(pad, k - 1), spectralPadTableSample(pad, k),
                 spectralPadTableSample(pad, k + 1), spectralPadTableSample(pad, k + 2), start - n);
  EXPECT_EQ(take(h.render(pad, 3)), std::vector<float>(kBlock, atStart));

  std::fill(frequency.output, frequency.output + kBlock, 523.25f);
  const float last = h.render(pad, 3)[kBlock - 1];
  std::fill(frequency.output, frequency.output + kBlock, -100.0f);
  EXPECT_EQ(take(h.render(pad, 3)), std::vector<float>(kBlock, last));
}

// Start positions come from a generator seeded with phaseSeed: state(v) = seed * 16807^(v+1)
// mod 2^32, position = (state >> 9) * 2^-23 * 2^18 = (state >> 9) / 32.
TEST(SpectralPad, StartPositionsFollowTheSeed) {
  DeviceHarness h(16);
  Device& pad = addPad(h, {1, 1, 127, 0, {32767}, 37});
  h.resetAll();
  uint32_t state = 37;
  for (int v = 0; v < 16; ++v) {
    state *= 16807u;
    EXPECT_EQ(spectralPadReadPosition(pad, v), double(state >> 9) / 32.0) << v;
  }
}

TEST(SpectralPad, EqualPadsBuildIdenticalTablesAndPositions) {
  DeviceHarness h(16);
  const Pad p{12, 80, 170, 1, {32767, 1, 2, 3, 4, 30000, 6, 7, 8, 9, 10, 11}, 21};
  Device& a = addPad(h, p);
  Device& b = addPad(h, p);
  h.resetAll();
  EXPECT_EQ(tableOf(a), tableOf(b));
  for (int v = 0; v < 16; ++v)
    EXPECT_EQ(spectralPadReadPosition(a, v), spectralPadReadPosition(b, v)) << v;
  for (int v : {0, 1, 15}) EXPECT_EQ(take(h.render(a, v)), take(h.render(b, v))) << v;
}

// A keep-state reset rebuilds into the same storage; the same parameters give the same table
// and start positions again.
TEST(SpectralPad, RebuildReusesTheStorage) {
  DeviceHarness h(16);
  Device& pad = addPad(h, {3, 20, 127, 0, {32767, 16000, 8000}, 4});
  h.resetAll();
  const void* storage = spectralPadTableStorage(pad);
  const std::vector<double> first = tableOf(pad);
  const double start = spectralPadReadPosition(pad, 2);
  h.render(pad, 2);
  EXPECT_NE(spectralPadReadPosition(pad, 2), start);

  h.resetAll(false);
  EXPECT_EQ(spectralPadTableStorage(pad), storage);
  EXPECT_EQ(tableOf(pad), first);
  EXPECT_EQ(spectralPadReadPosition(pad, 2), start);

  DeviceHarness::setStored(pad, pad::kPhaseSeed, 9);  // another seed
  h.resetAll(false);
  EXPECT_EQ(spectralPadTableStorage(pad), storage);
  EXPECT_NE(tableOf(pad), first);
}

// A reset whose parameters are the ones the table was built from keeps the table: the loader
// resets a Patch after each of its sampler pre-renders, and a pad must not be rebuilt each time.
TEST(SpectralPad, ResetWithUnchangedParametersKeepsTheTable) {
  DeviceHarness h(2);
  Device& pad = addPad(h, {3, 20, 127, 0, {32767, 16000, 8000}, 4});
  const uint64_t before = spectralPadTableBuilds();
  h.resetAll();
  EXPECT_EQ(spectralPadTableBuilds(), before + 1);
  const std::vector<double> first = tableOf(pad);
  for (int i = 0; i < 3; ++i) h.resetAll(false);
  EXPECT_EQ(spectralPadTableBuilds(), before + 1);
  EXPECT_EQ(tableOf(pad), first);
  DeviceHarness::setStored(pad, pad::kHarmonicLevel1 + 1, 0);
  h.resetAll(false);
  EXPECT_EQ(spectralPadTableBuilds(), before + 2);
  EXPECT_NE(tableOf(pad), first);
}

// A frequency so high that the read position leaves the 64-bit integer range: the index is the
// x86 conversion's INT64_MIN, whose neighbours wrap, so every sample reads table entry 0 (the
// position is a whole number there). Before, the conversion was undefined behaviour.
TEST(SpectralPad, ReadPositionBeyondTheIntegerRange) {
  DeviceHarness h(1);
  Device& pad = addPad(h, {1, 1, 127, 0, {32767}, 1});
  // 2^90 Hz: conversion 2, exponential, 12 * (0 + 90) semitones for the unlinked control of 1.
  Device& pitch = h.add(523, {{pitch::kConversion, 2}, {pitch::kAmount, 100}});
  DeviceHarness::link(pad, pad::kFrequencyIn, pitch);
  h.resetAll();
  const float* out = h.render(pad);
  for (int i = 0; i < kBlock; ++i) ASSERT_EQ(out[i], float(spectralPadTableSample(pad, 0))) << i;
}

}  // namespace
}  // namespace fg::test
