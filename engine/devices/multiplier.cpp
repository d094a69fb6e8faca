/*
 * Multiplies two input signals sample by sample over one Block, as a device without parameters or
 * state of its own.
 */
#include "engine/devices/multiplier.h"

#include "engine/graph/evaluate.h"

namespace fg::multiplier {
namespace {

void process(Device& d) noexcept {
  const float* a = pullInput(d, kAIn);
  const float* b = pullInput(d, kBIn);
  float* out = d.target;
  // The double product of two floats is exact, so the only rounding is the final conversion to
  // float.
  for (int i = 0; i < kBlockFrames; ++i) out[i] = float(double(b[i]) * double(a[i]));
}

// Reads as zeros when unlinked, so one missing link silences the output for finite samples.
constexpr DeviceInput kInputs[] = {
    {"a", Unlinked::zero},
    {"b", Unlinked::zero},
};

static_assert(inputsNamed(kInputs, {{kAIn, "a"}, {kBIn, "b"}}),
              "the Input enum and the inputs disagree");

}  // namespace

constinit const DeviceUnit kUnit{.type = 539,
                                 .name = "multiplier",
                                 .summary = "The product of two inputs.",
                                 .inputs = kInputs,
                                 .process = process};

}  // namespace fg::multiplier
