/*
 * Fills the Block with a single value, the context's tempo times 1/60, so a tempo of 120 gives
 * about 2.
 */
#include "engine/devices/tempo.h"

#include "engine/graph/evaluate.h"

namespace fg::tempo {
namespace {

constexpr float kOneSixtieth = 0.016666668f;  // 1/60 in single precision

void process(Device& d) noexcept {
  // Multiplied in double, then rounded to float once.
  const float v = float(double(d.context->tempo) * double(kOneSixtieth));
  float* out = d.target;
  for (int i = 0; i < kBlockFrames; ++i) out[i] = v;
}

}  // namespace

constinit const DeviceUnit kUnit{
    .type = 526,
    .name = "tempo",
    .summary = "The song's tempo in beats per second (1/60 inside a sampler recording).",
    .process = process};

}  // namespace fg::tempo
