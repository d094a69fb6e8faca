/*
 * Each output sample is the base input moved by the control input times one factor, which
 * process() derives from the conversion and the amount once per Block. Conversions 0 to 2 treat
 * that product as semitones and multiply the base by the resulting ratio; 3 to 6 add it to the
 * base. semitonesPerUnit() repeats the three exponential formulas to describe the amount, so a
 * change to one must be made in both.
 */
#include "engine/devices/pitch.h"

#include <cmath>

#include "engine/graph/evaluate.h"

namespace fg::pitch {
namespace {

constexpr float kOneTwelfth = 0.083333336f;  // 1/12 in single precision
constexpr float kHundredth = 0.0099999998f;  // 0.01 in single precision
constexpr float kTenth = 0.1f;

void process(Device& d) noexcept {
  const int conversion = int(d.param(kConversion));
  const float amount = d.param(kAmount);
  float factor;
  bool exponential = true;
  switch (conversion) {
    // Hundredths of a semitone per control unit: amount 50 gives 0.5.
    case 0:
      factor = float(double(kHundredth) * double(amount));
      break;
    // Amount -100 gives -12, so a control of 1 lowers the base by an octave.
    case 1:
      factor = float(double(amount) + 88.0);
      break;
    // Octaves per unit, offset by 90: amount -89 gives 12 semitones, -90 gives none.
    case 2:
      factor = float(12.0 * (double(amount) + 90.0));
      break;
    case 3:
      factor = float(double(kTenth) * double(amount));
      exponential = false;
      break;
    case 4:
      factor = amount;
      exponential = false;
      break;
    case 5:
      factor = float(10.0 * double(amount));
      exponential = false;
      break;
    case 6:
      factor = float(100.0 * double(amount));
      exponential = false;
      break;
    default:
      factor = amount;
      exponential = false;
      break;
  }
  const float* base = pullInput(d, kBaseIn);
  const float* control = pullInput(d, kControlIn);
  float* out = d.target;
  if (exponential) {
    // A control of 0 gives the ratio 1; a base of 0 stays 0 whatever the control.
    for (int i = 0; i < kBlockFrames; ++i)
      out[i] = float(double(base[i]) *
                     std::pow(2.0, double(control[i]) * double(factor) * double(kOneTwelfth)));
  } else {
    // With conversion 3 and amount 50 the factor is 5, so a control of 2 adds 10.
    for (int i = 0; i < kBlockFrames; ++i)
      out[i] = float(double(base[i]) + double(control[i]) * double(factor));
  }
}

// The semitones per unit of the control input in the three exponential conversions, formed
// as process() forms its factor; the linear ones add, so their amount has no pitch.
double semitonesPerUnit(const int64_t* levels, int64_t level) {
  const float amount = scaledLevel(level, scale::k1);
  switch (levels[kConversion]) {
    case 0:
      return float(double(kHundredth) * double(amount));
    case 1:
      return float(double(amount) + 88.0);
    case 2:
      return float(12.0 * (double(amount) + 90.0));
    default:
      return std::nan("");
  }
}
// Amount 0 means 0, 88 or 1080 semitones in conversions 0, 1 and 2, hence dependsOn.
constexpr ParamMeaning kAmountMeaning{.quantity = Quantity::pitch,
                                      .measure = semitonesPerUnit,
                                      .tolerance = kPitchTolerance,
                                      .dependsOn = kConversion};

constexpr ParamDescriptor kParams[] = {
    {"conversion", 0, 6, scale::k1, kFixed},
    {"amount", -100, 100, scale::k1, kModulatable, &kAmountMeaning},
};

// With base unlinked, the exponential conversions output the bare ratio.
constexpr DeviceInput kInputs[] = {
    {"base", Unlinked::one},
    {"control", Unlinked::one},
};

static_assert(paramsNamed(kParams, {{kConversion, "conversion"}, {kAmount, "amount"}}),
              "the Param enum and the parameters disagree");
static_assert(inputsNamed(kInputs, {{kBaseIn, "base"}, {kControlIn, "control"}}),
              "the Input enum and the inputs disagree");

}  // namespace

constinit const DeviceUnit kUnit{
    .type = 523,
    .name = "pitch",
    .summary = "Moves a base signal by a control signal, in semitones or linearly.",
    .params = kParams,
    .inputs = kInputs,
    .process = process};

}  // namespace fg::pitch
