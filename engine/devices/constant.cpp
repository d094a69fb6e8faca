/*
 * Fills a Block with one parameter value, with no inputs and no state kept between Blocks.
 */
#include "engine/devices/constant.h"

#include "engine/graph/evaluate.h"

namespace fg::constant {
namespace {

void process(Device& d) noexcept {
  // Read once per call, so one Block holds a single value throughout.
  const float v = d.param(kValue);
  float* out = d.target;
  for (int i = 0; i < kBlockFrames; ++i) out[i] = v;
}

// A 32-bit stored field: the value reaches +-2147483.647.
constexpr ParamDescriptor kParams[] = {
    {"value", -2147483647, 2147483647, scale::k1Over1000, kFixed},
};

}  // namespace

constinit const DeviceUnit kUnit{524,     "constant", "One value on every sample.",
                                 kParams, {},         process};

}  // namespace fg::constant
