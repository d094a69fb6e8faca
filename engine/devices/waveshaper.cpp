/*
 * Multiplies a signal by a drive, optionally clips it, bends it through the chosen curve and
 * scales the result. The parameters are read once at the start of process, so they hold for a
 * whole Block. The two factor functions below give the gain that a stored drive or output level
 * stands for.
 */
#include "engine/devices/waveshaper.h"

#include <algorithm>
#include <cmath>

#include "engine/graph/evaluate.h"

namespace fg::waveshaper {
namespace {

// Scales the arctangent's range of plus or minus pi/2 to plus or minus 1.
constexpr double kTwoOverPi = 0.6366197723675814;

void process(Device& device) noexcept {
  const float* x = pullInput(device, kSignalIn);
  const int shape = int(device.param(kShape));
  const double amount = device.param(kShapeAmount);
  const double drive = device.param(kDrive);
  const double gain = device.param(kOutputGain);
  const bool hardClip = device.param(kHardClip) != 0.0f;
  float* out = device.target;
  // Every stage works sample by sample on the same index and rounds to float before the next,
  // so one pass per sample equals one pass per stage over the Block.
  for (int i = 0; i < kBlockFrames; ++i) {
    const double driven = double(x[i]) * drive;
    float v = float(hardClip ? std::min(std::max(driven, -1.0), 1.0) : driven);
    switch (shape) {
      case kCubic:
        // With amount 0.3, an input of 1 becomes 1 - 0.3 = 0.7. The curve has no bound of its own:
        // at amount 2 the same input gives -1.
        v = float(double(v) - amount * std::pow(double(v), 3.0));
        break;
      case kArctangent:
        // Here amount sets the steepness: amount 1 maps 1 to about 0.5, and amount 0 gives
        // silence.
        v = float(std::atan(amount * double(v)) * kTwoOverPi);
        break;
      case kExponential:
        // Ignores amount. The two halves mirror each other and meet at 0: 1 gives about 0.632 and
        // -1 about -0.632.
        v = float(v > 0.0f ? 1.0 - std::exp(-double(v)) : std::exp(double(v)) - 1.0);
        break;
      default:
        break;
    }
    // The gain follows the clip and the curve, so the output can exceed 1 even with hardClip on.
    out[i] = float(double(v) * gain);
  }
}

constexpr const char* kShapeNames[] = {"none", "cubic", "atan", "exponential"};
constexpr ParamMeaning kShapeMeaning{.modes = kShapeNames};
// Must use the same scale as the drive entry in kParams, or the measured gain would differ from
// the one process applies. Level 8 is unity.
double driveFactor(const int64_t*, int64_t level) {
  return scaledLevel(level, scale::k1Over8);
}
// Tied to the outputGain entry in the same way; here level 32 is unity.
double outputFactor(const int64_t*, int64_t level) {
  return scaledLevel(level, scale::k1Over32);
}
constexpr ParamMeaning kDriveGain{
    .quantity = Quantity::gain, .measure = driveFactor, .tolerance = kDecibelTolerance};
constexpr ParamMeaning kOutputGainMeaning{
    .quantity = Quantity::gain, .measure = outputFactor, .tolerance = kDecibelTolerance};

constexpr ParamDescriptor kParams[] = {
    {"shape", 0, 3, scale::k1, kFixed, &kShapeMeaning},
    {"shapeAmount", 0, 255, scale::k1Over10, kModulatable},
    {"drive", 0, 255, scale::k1Over8, kModulatable, &kDriveGain},
    {"outputGain", 0, 255, scale::k1Over32, kModulatable, &kOutputGainMeaning},
    {"hardClip", 0, 1, scale::k1, kFixed},
};

constexpr DeviceInput kInputs[] = {
    {"signal", Unlinked::zero},
};

static_assert(paramsNamed(kParams, {{kShape, "shape"},
                                    {kShapeAmount, "shapeAmount"},
                                    {kDrive, "drive"},
                                    {kOutputGain, "outputGain"},
                                    {kHardClip, "hardClip"}}),
              "the Param enum and the parameters disagree");
static_assert(inputsNamed(kInputs, {{kSignalIn, "signal"}}),
              "the Input enum and the inputs disagree");

}  // namespace

constinit const DeviceUnit kUnit{
    .type = 535,
    .name = "waveshaper",
    .summary = "Drives a signal into a cubic, arctangent or exponential curve.",
    .params = kParams,
    .inputs = kInputs,
    .process = process};

}  // namespace fg::waveshaper
