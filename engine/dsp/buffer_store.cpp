#include "engine/dsp/buffer_store.h"

namespace fg {

void BufferStore::adopt(void* block, void (*release)(void*), size_t bytes) {
  // Reserve first, so a failed growth frees the block instead of losing it.
  try {
    blocks_.reserve(blocks_.size() + 1);
  } catch (...) {
    release(block);
    throw;
  }
  blocks_.emplace_back(block, release);
  bytes_ += bytes;
}

}  // namespace fg
