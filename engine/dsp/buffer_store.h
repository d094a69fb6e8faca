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

// Who writes a block: the renders (a delay line: part of the song's state, which a snapshot
// copies), or only the load (a table or recording: read-only while the song plays, shared by
// every snapshot).
enum class BufferUse : unsigned char { rendered, loadOnly };

class BufferStore {
 public:
  BufferStore() = default;
  BufferStore(const BufferStore&) = delete;
  BufferStore& operator=(const BufferStore&) = delete;

  // `count` zero-filled values of T, kept until the store is destroyed.
  template <class T>
  T* allocate(size_t count, BufferUse use = BufferUse::rendered) {
    static_assert(std::is_trivially_destructible_v<T>, "buffers hold plain values");
    T* block = new T[count]();
    adopt(
        block, [](void* p) { delete[] static_cast<T*>(p); }, count * sizeof(T), use);
    return block;
  }

  // Takes a block made elsewhere (a library's own allocation) of `bytes` bytes with the function
  // that frees it.
  void adopt(void* block, void (*release)(void*), size_t bytes = 0,
             BufferUse use = BufferUse::loadOnly);

  // Blocks the store holds, and their bytes (what the load estimate predicts for the device).
  size_t blockCount() const { return blocks_.size(); }
  size_t bytes() const { return bytes_; }

  // Block i as made: its storage, its bytes and who writes it.
  void* block(size_t i) const { return blocks_[i].get(); }
  size_t blockBytes(size_t i) const { return sizes_[i].bytes; }
  BufferUse blockUse(size_t i) const { return sizes_[i].use; }

 private:
  struct Size {
    size_t bytes;
    BufferUse use;
  };
  std::vector<std::unique_ptr<void, void (*)(void*)>> blocks_;
  std::vector<Size> sizes_;
  size_t bytes_ = 0;
};

}  // namespace fg
