#include "engine/dsp/buffer_store.h"

namespace fg {

void BufferStore::adopt(void* block, void (*release)(void*), size_t bytes, BufferUse use) {
  // Reserve first, so a failed growth frees the block instead of losing it.
  try {
    blocks_.reserve(blocks_.size() + 1);
    sizes_.reserve(sizes_.size() + 1);
  } catch (...) {
    release(block);
    throw;
  }
  blocks_.emplace_back(block, release);
  sizes_.push_back(Size{bytes, use});
  bytes_ += bytes;
}

}  // namespace fg
