#pragma once
// The storage a device makes for its lines and tables: zero-filled blocks, made at load time on
// the loading thread and freed together when their owner goes away. A device's state record is
// plain data that a reset clears with zero bytes, so it can hold only pointers; the blocks
// themselves belong to a store beside it.

#include <cstddef>
#include <memory>
#include <type_traits>
#include <vector>

namespace fg {

class BufferStore {
 public:
  BufferStore() = default;
  BufferStore(const BufferStore&) = delete;
  BufferStore& operator=(const BufferStore&) = delete;

  // `count` zero-filled values of T, kept until the store is destroyed.
  template <class T>
  T* allocate(size_t count) {
    static_assert(std::is_trivially_destructible_v<T>, "buffers hold plain values");
    T* block = new T[count]();
    adopt(block, [](void* p) { delete[] static_cast<T*>(p); });
    return block;
  }

  // Takes a block made elsewhere (a library's own allocation) with the function that frees it.
  void adopt(void* block, void (*release)(void*));

  // Blocks the store holds.
  size_t blockCount() const { return blocks_.size(); }

 private:
  std::vector<std::unique_ptr<void, void (*)(void*)>> blocks_;
};

}  // namespace fg
