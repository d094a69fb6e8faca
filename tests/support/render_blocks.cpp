/*
 * Collects an Engine's output Blocks into one vector and compares sample buffers as raw bytes.
 */
#include "support/render_blocks.h"

#include <cfenv>
#include <cstring>

#include "support/engine_setup.h"

namespace fg::test {

std::vector<float> renderBlocks(Engine& engine, int64_t blocks) {
  ScopedRounding playing(FE_TONEAREST);
  std::vector<float> out;
  // `blocks` must not be negative, or the cast would ask for a huge reservation.
  out.reserve(size_t(blocks) * kStereoBlock);
  for (int64_t b = 0; b < blocks; ++b) {
    const float* block = engine.renderBlock();
    out.insert(out.end(), block, block + kStereoBlock);
  }
  return out;
}

bool sameBits(const float* a, const float* b, size_t n) {
  return std::memcmp(a, b, n * sizeof(float)) == 0;
}

}  // namespace fg::test
