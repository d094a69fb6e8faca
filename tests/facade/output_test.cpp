// The front ends' conversion of a rendered sample to 16 bits: times 32767, rounded to nearest
// with ties to even, clamped to -32767..32767 (never -32768).

#include "engine/facade/output.h"

#include <gtest/gtest.h>

#include <cfenv>
#include <cmath>
#include <limits>

#include "support/engine_setup.h"

namespace fg {
namespace {

TEST(ToPcm16, ScalesRoundsAndClampsSymmetrically) {
  test::ScopedRounding rendering(FE_TONEAREST);  // as on the render thread
  constexpr float kInf = std::numeric_limits<float>::infinity();
  const struct {
    float sample;
    int16_t expected;
  } kCases[] = {
      {1.0f, 32767},
      {-1.0f, -32767},
      {2.0f, 32767},
      {-2.0f, -32767},  // not -32768: the clamp is symmetric
      {0.5f, 16384},    // 16383.5, a tie, to even
      {-0.5f, -16384},
      {0.0f, 0},
      {-0.0f, 0},
      // 1.5 / 32767 in single precision is 1.4999999986 after scaling: rounds down.
      {float(1.5 / 32767.0), 1},
      {float(-1.5 / 32767.0), -1},
      {1.0000001f, 32767},
      {-1.0000001f, -32767},
      {kInf, 32767},
      {-kInf, -32767},
      {std::numeric_limits<float>::quiet_NaN(), 0},
      {std::numeric_limits<float>::max(), 32767},
      {std::numeric_limits<float>::lowest(), -32767},
  };
  for (const auto& c : kCases) EXPECT_EQ(toPcm16(c.sample), c.expected) << "sample " << c.sample;
}

}  // namespace
}  // namespace fg
