/*
 * Multiplies two signals sample by sample over one Block; an unlinked input reads as zero, which
 * silences the product.
 */
#include "engine/devices/multiplier.h"

#include "engine/graph/evaluate.h"

namespace fg::multiplier {
namespace {

void process(Device& d) noexcept {
  const float* a = pullInput(d, kAIn);
  const float* b = pullInput(d, kBIn);
  float* out = d.target;
  // The product of two floats is exact in double, so each sample is rounded once.
  for (int i = 0; i < kBlockFrames; ++i) out[i] = float(double(b[i]) * double(a[i]));
}

constexpr DeviceInput kInputs[] = {
    {"a", Unlinked::zero},
    {"b", Unlinked::zero},
};

}  // namespace

constinit const DeviceUnit kUnit{539, "multiplier", "The product of two inputs.",
                                 {},  kInputs,      process};

}  // namespace fg::multiplier
