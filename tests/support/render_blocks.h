#pragma once
// Rendering in tests: Blocks in the render thread's rounding mode, and bit-for-bit comparison.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/facade/engine.h"

namespace fg::test {

// Renders `blocks` Blocks in round to nearest and returns their samples.
std::vector<float> renderBlocks(Engine& engine, int64_t blocks);

// The same floats, bit for bit (a -0 is not a +0, a NaN equals the same NaN).
bool sameBits(const float* a, const float* b, size_t n);

}  // namespace fg::test
