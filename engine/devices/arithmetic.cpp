/*
 * Combines two input signals sample by sample into one output, then blends the result with the
 * first input by a third, the weight. The per-block function reads its parameters and pulls its
 * inputs before it computes; the constant tables below describe those parameters and inputs, and
 * the unit at the end ties them to the function.
 */
#include "engine/devices/arithmetic.h"

#include <cmath>

#include "engine/graph/engine_stop.h"
#include "engine/graph/evaluate.h"

namespace fg::arithmetic {
namespace {

void process(Device& d) noexcept {
  // Parameters are read once per call, so each holds for the whole Block.
  const int operation = int(d.param(kOperation));
  const double offsetA = d.param(kOffsetA), offsetB = d.param(kOffsetB);
  const double gainA = d.param(kGainA), gainB = d.param(kGainB);
  const int mixLaw = int(d.param(kMixLaw));
  const float* a = pullInput(d, kAIn);
  const float* b = pullInput(d, kBIn);
  const float* m = pullInput(d, kMixIn);
  // Without this test, an operation outside the range would reach the final else below and run as
  // signedPower.
  if (operation < kAdd || operation > kSignedPower) {
    stopEngine(d, kBadOperationExit);
    return;
  }
  float* out = d.target;
  for (int i = 0; i < kBlockFrames; ++i) {
    // Gain comes before offset: a sample of 0.5 with gain 2 and offset 1 gives 2, not 3.
    const double A = double(a[i]) * gainA + offsetA;
    const double B = double(b[i]) * gainB + offsetB;
    double r;
    if (operation == kAdd) {
      r = A + B;
    } else if (operation == kMultiply) {
      r = A * B;
    } else {
      // The sign is taken apart so a negative base with a fractional exponent gives a signed
      // result instead of NaN; 0 and NaN count as positive.
      const double sign = A < 0.0 ? -1.0 : 1.0;
      // A = -4 with B = 0.5 gives -2; with B = 2 it gives -16, not 16.
      r = sign * std::pow(std::fabs(A), B);
    }
    // The blend starts from the raw input, without gainA and offsetA.
    const double x = a[i];
    double w;
    switch (mixLaw) {
      case kMixLinear:
        w = m[i];
        break;
      case kMixInverse:
        w = 1.0 - double(m[i]);
        break;
      case kMixSquareRoot:
        w = std::sqrt(double(m[i]));
        break;
      case kMixInverseRoot:
        w = std::sqrt(1.0 - double(m[i]));
        break;
      default:
        // Any other law writes the result unblended and ignores the mix input.
        out[i] = float(r);
        continue;
    }
    // With x = 1, r = 3 and a mix of 0.25, linear gives 1.5 and squareRoot (w = 0.5) gives 2.
    out[i] = float(x + (r - x) * w);
  }
}

constexpr const char* kOperationNames[] = {"add", "multiply", "signedPower"};
constexpr ParamMeaning kOperationMeaning{.modes = kOperationNames};
constexpr const char* kMixLawNames[] = {"linear", "inverse", "squareRoot", "inverseRoot"};
constexpr ParamMeaning kMixLawMeaning{.modes = kMixLawNames};

constexpr ParamDescriptor kParams[] = {
    {"operation", 0, 2, scale::k1, kFixed, &kOperationMeaning},
    {"offsetA", -127, 127, scale::k1Over8, kModulatable},
    {"offsetB", -127, 127, scale::k1Over8, kModulatable},
    {"gainA", -127, 127, scale::k1Over8, kModulatable},
    {"gainB", -127, 127, scale::k1Over8, kModulatable},
    {"mixLaw", 0, 3, scale::k1, kFixed, &kMixLawMeaning},
};

// An unlinked mix of one gives the full result under linear and squareRoot, but the raw first
// input under the two inverse laws.
constexpr DeviceInput kInputs[] = {
    {"a", Unlinked::zero},
    {"b", Unlinked::zero},
    {"mix", Unlinked::one},
};

// process indexes parameters by enum while the table is positional, so reordering only one of them
// must fail the build.
static_assert(paramsNamed(kParams, {{kOperation, "operation"},
                                    {kOffsetA, "offsetA"},
                                    {kOffsetB, "offsetB"},
                                    {kGainA, "gainA"},
                                    {kGainB, "gainB"},
                                    {kMixLaw, "mixLaw"}}),
              "the Param enum and the parameters disagree");
static_assert(inputsNamed(kInputs, {{kAIn, "a"}, {kBIn, "b"}, {kMixIn, "mix"}}),
              "the Input enum and the inputs disagree");

}  // namespace

constinit const DeviceUnit kUnit{
    .type = 517,
    .name = "arithmetic",
    .summary = "Adds, multiplies or raises two scaled inputs, blended with the first.",
    .params = kParams,
    .inputs = kInputs,
    .process = process};

}  // namespace fg::arithmetic
