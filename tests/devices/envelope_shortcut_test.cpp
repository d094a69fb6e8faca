// The envelope's shortcuts give the bits the plain arithmetic gives: the curve power with
// exponent 1 (in round to nearest only), and the exponents kept from Block to Block.

#include <gtest/gtest.h>

#include <cfenv>
#include <cmath>
#include <random>
#include <vector>

#include "engine/devices/envelope.h"
#include "support/device_harness.h"

namespace fg {
namespace {

using test::DeviceHarness;
using test::kFlushDenormals;
using test::ScopedCsr;
using test::ScopedRounding;

// Normal doubles spread evenly over the binades from 2^-500 to 2^500 (the range the shortcut
// takes; a curve's base lies in (0, 1] or a little above), binade edges included.
std::vector<double> curveBases(int count) {
  std::mt19937_64 random(20261225);
  std::vector<double> xs;
  for (int e = -500; e <= 500; ++e) {
    const double edge = std::ldexp(1.0, e);
    xs.push_back(edge);
    xs.push_back(std::nextafter(edge, 0.0));
    xs.push_back(std::nextafter(edge, 2.0 * edge));
  }
  while (int(xs.size()) < count) {
    const int e = int(random() % 1001) - 500;
    const double mantissa = 1.0 + double(random() >> 11) * 0x1p-53;
    xs.push_back(std::ldexp(mantissa, e));
  }
  return xs;
}

TEST(EnvelopeShortcut, PowerOfOneIsItsBaseInRoundToNearest) {
  volatile double one = 1.0;  // a run-time exponent, as the device's
  const std::vector<double> xs = curveBases(4000000);
  for (unsigned flush : {0u, kFlushDenormals}) {  // the MasterChannel's mode and the workers'
    ScopedRounding nearest(FE_TONEAREST);
    ScopedCsr csr(flush);
    long differ = 0;
    for (double x : xs) differ += std::pow(x, one) != x;
    EXPECT_EQ(differ, 0) << "flush " << flush;
  }
}

TEST(EnvelopeShortcut, PowerOfOneIsNotItsBaseInRoundTowardZero) {
  // Why the shortcut asks the mode: a sampler pre-render truncates, and there pow(x, 1) is
  // mostly the double below x.
  volatile double one = 1.0;
  ScopedRounding truncating(FE_TOWARDZERO);
  long differ = 0;
  for (double x : curveBases(20000)) differ += std::pow(x, one) != x;
  EXPECT_GT(differ, 10000);
}

// An envelope with curve parameters 0 (exponent 1) or those given, against the formula with
// std::pow throughout, in the calling thread's mode.
struct Shape {
  double A, D, S, R, ca, cd, cr;
};

Shape shapeOf(const Device& d) {
  auto scaled = [&](int i) { return double(float(double(d.param(i)) * double(d.param(5)))); };
  auto exponent = [&](int i) { return double(float(std::pow(10.0, double(d.param(i))))); };
  return {scaled(1),   scaled(2),   double(d.param(3)), scaled(4),
          exponent(6), exponent(7), exponent(8)};
}

// The levels of a note held for `held` samples from sample 0, by the formula.
std::vector<float> expected(const Shape& e, int held, int length) {
  std::vector<float> out;
  for (int j = 0; j < length; ++j) {
    const double t = double(float(double(j) * double(2.2675737e-05f)));
    const double tr = j >= held ? double(float(double(held) * double(2.2675737e-05f))) : -1.0;
    double level;
    if (tr >= 0.0 && t > tr + e.R)
      level = 0.0;
    else if (tr >= 0.0 && t > tr)
      level = e.S - e.S * std::pow((t - tr) / e.R, e.cr);
    else if (t > e.A + e.D)
      level = e.S;
    else if (t > e.A)
      level = 1.0 + (e.S - 1.0) * std::pow((t - e.A) / e.D, e.cd);
    else
      level = t > 0.0 ? std::pow(t / e.A, e.ca) : 0.0;
    out.push_back(float(level));
  }
  return out;
}

std::vector<float> renderNote(DeviceHarness& h, Device& env, int held, int length, int mode) {
  std::vector<float> gate(size_t(length), 0.0f);
  for (int j = 0; j < held; ++j) gate[size_t(j)] = 1.0f;
  std::vector<float> out;
  for (int b = 0; b < length; b += 150) {
    // The harness renders in round to nearest; a pre-render's device runs in round toward
    // zero, which the evaluation is wrapped in here.
    ScopedRounding rounding(mode);
    VoiceContext context = h.context();
    context.evaluationId = 1000u + unsigned(b);
    context.gate = gate.data() + b;
    const float* block = evaluateDevice(env, context);
    out.insert(out.end(), block, block + 150);
  }
  return out;
}

TEST(EnvelopeShortcut, LinearCurvesMatchThePowerInEitherMode) {
  // Attack 10, decay 20, release 30 units of 1/32 s: about 138, 276 and 413 samples; a
  // note held through the sustain, then released.
  for (int mode : {FE_TONEAREST, FE_TOWARDZERO}) {
    for (int curve : {0, 5}) {  // exponent 1, and 10^0.5 for contrast
      DeviceHarness h;
      Device& env = h.add(514, {0, 10, 20, 50, 30, 1, 16 + curve, 16, 16 - curve, 0, 0});
      h.resetAll();
      Shape e;
      {
        ScopedRounding rounding(mode);
        e = shapeOf(env);
      }
      const std::vector<float> out = renderNote(h, env, 600, 1200, mode);
      std::vector<float> want;
      {
        ScopedRounding rounding(mode);
        want = expected(e, 600, 1200);
      }
      for (size_t j = 0; j < out.size(); ++j)
        ASSERT_EQ(out[j], want[j]) << "mode " << mode << " curve " << curve << " sample " << j;
    }
  }
}

TEST(EnvelopeShortcut, KeptExponentsFollowTheParametersAndTheMode) {
  // A held note in a long attack, one Block per step: the attack curve and the rounding mode
  // change between Blocks, and every Block matches the formula with that Block's exponent in
  // that mode. The curves chosen have exponents that round differently in the two modes.
  DeviceHarness h;
  Device& env = h.add(514, {0, 40, 20, 50, 30, 1, 12, 11, 19, 0, 0});
  h.resetAll();
  struct Step {
    int mode, attackCurve;
  };
  const Step steps[] = {{FE_TONEAREST, 12}, {FE_TOWARDZERO, 12}, {FE_TONEAREST, 12},
                        {FE_TONEAREST, 26}, {FE_TOWARDZERO, 26}, {FE_TOWARDZERO, 16}};
  std::vector<float> gate(150, 1.0f);
  for (int b = 0; b < int(std::size(steps)); ++b) {
    DeviceHarness::setStored(env, 6, steps[b].attackCurve);
    ScopedRounding rounding(steps[b].mode);
    VoiceContext context = h.context();
    context.evaluationId = unsigned(b + 1);
    context.gate = gate.data();
    const float* block = evaluateDevice(env, context);
    const std::vector<float> want = expected(shapeOf(env), 1 << 30, 150 * (b + 1));
    for (int i = 0; i < 150; ++i)
      ASSERT_EQ(block[i], want[size_t(150 * b + i)]) << "Block " << b << " sample " << i;
  }
}

TEST(EnvelopeShortcut, CurveOfExponentOneIsThePowerInTheThreadsMode) {
  // In the attack the curve is the power itself, so the shortcut would show in the double.
  for (int mode : {FE_TONEAREST, FE_TOWARDZERO}) {
    ScopedRounding rounding(mode);
    volatile double one = 1.0;
    for (float t : {0.01f, 0.1234567f, 0.3f, 0.4999f}) {
      uint8_t finished = 0;
      const double level =
          envelopeCurve(t, -1.0f, 0.5f, 0.25f, 0.5f, 0.25f, 1.0f, 1.0f, 1.0f, finished, false);
      EXPECT_EQ(level, std::pow(double(t) / 0.5, one)) << mode << " " << t;
    }
  }
}

}  // namespace
}  // namespace fg
