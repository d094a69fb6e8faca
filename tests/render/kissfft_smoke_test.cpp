// Links against the KISS FFT that scripts/setup.sh builds and checks the three things the engine
// relies on: it works in double precision, its inverse transform uses the positive exponent
// e^(+2*pi*i*k*n/N), and it does not scale (no 1/N).

#include <gtest/gtest.h>
#include <kiss_fft.h>

#include <cmath>
#include <cstddef>
#include <memory>
#include <numbers>
#include <vector>

static_assert(sizeof(kiss_fft_scalar) == sizeof(double),
              "kiss_fft_scalar must be double: build against the library from scripts/setup.sh");

namespace {

struct KissFftFree {
  void operator()(kiss_fft_state* cfg) const { kiss_fft_free(cfg); }
};

constexpr int kSize = 262144;  // 2^18
constexpr int kBin = 3;

// The inverse transform of X[0] = 0.5, X[3] = 1 (all other bins 0) is
// x[n] = 0.5 + e^(+2*pi*i*3n/N). The phase is reduced modulo N first so that the argument of
// cos/sin stays below 2*pi and the reference itself is accurate to a few ulp.
struct Sample {
  double re;
  double im;
};
Sample Expected(int n) {
  const long long turns = (static_cast<long long>(kBin) * n) % kSize;
  const double phase = 2.0 * std::numbers::pi * static_cast<double>(turns) / kSize;
  return {0.5 + std::cos(phase), std::sin(phase)};
}

TEST(KissFft, InverseIsUnscaledWithPositiveExponent) {
  std::unique_ptr<kiss_fft_state, KissFftFree> cfg(kiss_fft_alloc(kSize, 1, nullptr, nullptr));
  ASSERT_NE(cfg, nullptr);

  std::vector<kiss_fft_cpx> in(kSize, kiss_fft_cpx{0.0, 0.0});
  std::vector<kiss_fft_cpx> out(kSize, kiss_fft_cpx{0.0, 0.0});
  in[0] = {0.5, 0.0};
  in[kBin] = {1.0, 0.0};
  kiss_fft(cfg.get(), in.data(), out.data());

  // The input is untouched (out of place).
  EXPECT_EQ(in[0].r, 0.5);
  EXPECT_EQ(in[kBin].r, 1.0);

  // Samples whose value is known by hand. At n = N/4 the phase is 3*pi/2, so the imaginary part
  // is -1 with the positive exponent and +1 with the negative one; n = 0 is 1.5 only when the
  // transform is unscaled (scaled it would be 1.5/N).
  const double half_sqrt2 = std::numbers::sqrt2 / 2.0;
  const struct {
    int n;
    double re;
    double im;
  } kKnown[] = {
      {0, 1.5, 0.0},
      {kSize / 8, 0.5 - half_sqrt2, half_sqrt2},  // phase 3*pi/4
      {kSize / 4, 0.5, -1.0},                     // phase 3*pi/2
      {kSize / 2, -0.5, 0.0},                     // phase 3*pi
  };
  for (const auto& k : kKnown) {
    SCOPED_TRACE(k.n);
    EXPECT_NEAR(out[k.n].r, k.re, 1e-9);
    EXPECT_NEAR(out[k.n].i, k.im, 1e-9);
  }

  double max_error = 0.0;
  int worst = 0;
  for (int n = 0; n < kSize; ++n) {
    const Sample e = Expected(n);
    const double error = std::hypot(out[n].r - e.re, out[n].i - e.im);
    if (error > max_error) {
      max_error = error;
      worst = n;
    }
  }
  EXPECT_LT(max_error, 1e-9) << "largest error at n = " << worst;
}

}  // namespace
