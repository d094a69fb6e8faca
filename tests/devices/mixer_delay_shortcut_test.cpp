// The mixer's unlinked inputs and the delay's wrap, shortcut, give the bits of the plain
// arithmetic: every sum as the full formula gives it, signs of zeros included, in every mode.

#include <gtest/gtest.h>

#include <bit>
#include <cfenv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "engine/devices/delay.h"
#include "support/device_harness.h"

namespace fg {
namespace {

using test::DeviceHarness;
using test::kFlushDenormals;
using test::ScopedCsr;
using test::ScopedRounding;

std::vector<uint32_t> bits(const float* block, int n = kBlockFrames) {
  std::vector<uint32_t> v;
  for (int i = 0; i < n; ++i) v.push_back(std::bit_cast<uint32_t>(block[i]));
  return v;
}

// Signals with tiny values of both signs, which flushed products turn into -0 and +0.
void fillSignal(float* out, int seed) {
  std::mt19937 random{unsigned(seed)};
  for (int i = 0; i < kBlockFrames; ++i) {
    const float tiny = std::numeric_limits<float>::min() * float(1 + random() % 4);
    switch (random() % 4) {
      case 0:
        out[i] = -tiny;
        break;
      case 1:
        out[i] = tiny;
        break;
      case 2:
        out[i] = 0.0f;
        break;
      default:
        out[i] = float(int(random() % 2001) - 1000) / 997.0f;
        break;
    }
  }
}

TEST(MixerShortcut, UnlinkedInputsChangeNothingButTheSignOfAZero) {
  // Every pattern of linked inputs, with gains of several signs and sizes, in the workers' mode
  // and the MasterChannel's, against the sum over all four inputs with zeros for the unlinked.
  // (Gains are finite: stored values and controller values make nothing else.)
  const float gainSets[][4] = {{1.0f, 0.5f, 0.25f, 3.984375f},
                               {0.015625f, 0.0f, 0.015625f, 0.0f},
                               {-0.0f, -0.5f, 0.015625f, -2.0f}};
  for (unsigned flush : {kFlushDenormals, 0u}) {
    for (int linked = 0; linked < 16; ++linked) {
      for (const auto& gains : gainSets) {
        DeviceHarness h;
        Device* sources[4];
        for (int k = 0; k < 4; ++k) {
          sources[k] = &h.add(520);
          fillSignal(sources[k]->output, 10 * linked + k);
        }
        Device& mix = h.add(540);
        for (int k = 0; k < 4; ++k) {
          mix.params[k].value = gains[k];
          if (linked & (1 << k)) DeviceHarness::link(mix, k, *sources[k]);
        }
        h.resetAll();
        ScopedCsr csr(flush);
        const std::vector<uint32_t> got = bits(h.render(mix));
        std::vector<float> want(kBlockFrames, 0.0f);
        {
          ScopedRounding nearest(FE_TONEAREST);
          for (int k = 0; k < 4; ++k) {
            const float* in = (linked & (1 << k)) ? sources[k]->output : ZeroSignal;
            for (int i = 0; i < kBlockFrames; ++i)
              want[size_t(i)] = float(double(want[size_t(i)]) + double(in[i]) * double(gains[k]));
          }
        }
        ASSERT_EQ(got, bits(want.data())) << "flush " << flush << " linked " << linked << " gains "
                                          << gains[0] << " " << gains[1];
      }
    }
  }
}

uint64_t doubleBits(double x) {
  return std::bit_cast<uint64_t>(x);
}

TEST(DelayShortcut, WrapIsFmodInEveryMode) {
  // The operands the delay forms (the write position, minus the delay in samples, plus
  // 8388608), operands all over the range of doubles, the line's multiples and their
  // neighbours, and the special values.
  std::mt19937_64 random(7);
  std::vector<double> ys = {0.0,
                            -0.0,
                            -1.0,
                            -32768.0,
                            1e-300,
                            0x1p52,
                            0x1p60,
                            std::numeric_limits<double>::infinity(),
                            -std::numeric_limits<double>::infinity(),
                            std::numeric_limits<double>::quiet_NaN(),
                            std::numeric_limits<double>::denorm_min()};
  for (int k = 0; k < 300000; ++k) {
    const double m = 32768.0 * double(k < 1000 ? k : random() % (1ull << 36));
    ys.insert(ys.end(), {m, std::nextafter(m, 0.0), std::nextafter(m, 1e300)});
  }
  for (int i = 0; i < 1500000; ++i) {
    const double w = double(random() % 32768);
    const double delay = double(random() % (1ull << 40)) * 0x1p-16;  // up to 2^24 samples
    ys.push_back(w - delay + 8388608.0);
    const int e = int(random() % 1100) - 1000;  // 2^-1000 .. 2^100
    ys.push_back(std::ldexp(1.0 + double(random() >> 11) * 0x1p-53, e));
    ys.push_back(-ys.back());
  }
  for (int mode : {FE_TONEAREST, FE_TOWARDZERO}) {
    for (unsigned flush : {0u, kFlushDenormals}) {
      ScopedRounding rounding(mode);
      ScopedCsr csr(flush);
      long differ = 0;
      for (double y : ys)
        differ += doubleBits(wrapDelayPosition(y)) != doubleBits(std::fmod(y, 32768.0));
      EXPECT_EQ(differ, 0) << "mode " << mode << " flush " << flush;
    }
  }
}

}  // namespace
}  // namespace fg
