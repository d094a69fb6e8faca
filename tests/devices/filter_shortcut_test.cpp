// The filter's shortcuts give the bits of its plain per-sample loop: the guarded output taken
// as the float it rounds to, and a Block whose cutoff and resonance cannot change after sample 0
// run as the bare recursion.

#include <gtest/gtest.h>

#include <bit>
#include <cfenv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "engine/devices/filter.h"
#include "support/device_harness.h"

namespace fg {
namespace {

using test::DeviceHarness;
using test::kFlushDenormals;
using test::ScopedCsr;
using test::ScopedRounding;

std::vector<double> filterOutputs() {
  std::mt19937_64 random(99);
  std::vector<double> ys = {0.0, -0.0, std::numeric_limits<double>::infinity(),
                            -std::numeric_limits<double>::infinity(),
                            std::numeric_limits<double>::quiet_NaN()};
  for (double edge : {0x1p-78, 0x1p-103, 0x1p-126, 0x1p-127, 0x1p-149, 0x1p-1}) {
    for (double y = edge * 0.5; y < edge * 2.0; y = std::nextafter(y, 1.0) + edge * 1e-3) {
      ys.push_back(y);
      ys.push_back(-y);
    }
  }
  for (int i = 0; i < 2000000; ++i) {
    const int e = int(random() % 300) - 170;  // 2^-170 .. 2^130
    const double y = std::ldexp(1.0 + double(random() >> 11) * 0x1p-53, e);
    ys.push_back(random() % 2 ? y : -y);
  }
  return ys;
}

TEST(FilterShortcut, GuardedFloatIsTheGuardStoredAsFloat) {
  const std::vector<double> ys = filterOutputs();
  for (unsigned flush : {0u, kFlushDenormals}) {
    for (int mode : {FE_TONEAREST, FE_TOWARDZERO}) {
      ScopedRounding rounding(mode);
      ScopedCsr csr(flush);
      const bool nearest = mode == FE_TONEAREST;
      long differ = 0, shortcutWouldDiffer = 0;
      for (double y : ys) {
        const uint32_t want = std::bit_cast<uint32_t>(float(denormalGuard(y)));
        differ += std::bit_cast<uint32_t>(guardedFloat(y, nearest)) != want;
        shortcutWouldDiffer += std::bit_cast<uint32_t>(guardedFloat(y, true)) != want;
      }
      EXPECT_EQ(differ, 0) << "mode " << mode << " flush " << flush;
      // Why the shortcut asks the mode: in round toward zero it would move negative outputs.
      if (!nearest) {
        EXPECT_GT(shortcutWouldDiffer, 100000);
      }
    }
  }
}

TEST(FilterShortcut, SteadyBlocksMatchThePerSampleLoop) {
  // Two filters that see the same cutoff and resonance on every sample: one with its
  // modulation inputs unlinked (the steady path), one with them linked to zeros and scaled by a
  // non-zero depth (the per-sample path). The cutoff and resonance change between Blocks, as
  // automation changes them, some Blocks run in round toward zero, every mode is tried.
  for (int mode : {0, 1, 2}) {
    DeviceHarness h;
    Device& in = h.add(520);
    Device& zeros = h.add(520);
    std::mt19937 random{unsigned(mode)};
    Device& steady = h.add(516, {mode, 800, 40, 10000, 0});
    Device& plain = h.add(516, {mode, 800, 40, 10200, 50});
    for (Device* f : {&steady, &plain}) DeviceHarness::link(*f, 0, in);
    DeviceHarness::link(plain, 1, zeros);
    DeviceHarness::link(plain, 2, zeros);
    h.resetAll();
    for (int block = 0; block < 40; ++block) {
      for (int i = 0; i < kBlockFrames; ++i)
        in.output[i] =
            block % 7 == 6 ? 1e-39f * float(i % 3) : float(int(random() % 2001) - 1000) / 1000.0f;
      if (block % 3 == 0) {
        const int cutoff = int(random() % 10001), resonance = int(random() % 100);
        for (Device* f : {&steady, &plain}) {
          DeviceHarness::setStored(*f, 1, cutoff);
          DeviceHarness::setStored(*f, 2, resonance);
        }
      }
      ScopedRounding rounding(block % 5 == 4 ? FE_TOWARDZERO : FE_TONEAREST);
      VoiceContext context = h.context();
      context.evaluationId = unsigned(block + 1);
      for (Device* f : {&steady, &plain}) evaluateDevice(*f, context);
      for (int i = 0; i < kBlockFrames; ++i)
        ASSERT_EQ(std::bit_cast<uint32_t>(steady.output[i]),
                  std::bit_cast<uint32_t>(plain.output[i]))
            << "mode " << mode << " Block " << block << " sample " << i;
    }
  }
}

}  // namespace
}  // namespace fg
