#pragma once
// Replaces the global operator new and delete of a test program with malloc and free and lets
// the test watch or refuse every allocation. Include it in one source file of the program only.

#include <atomic>
#include <cstdlib>
#include <new>

namespace fg::test {

// Called before every allocation through operator new while set; when it returns false the
// allocation throws std::bad_alloc.
inline std::atomic<bool (*)()> allocationHook{nullptr};

}  // namespace fg::test

void* operator new(std::size_t size) {
  if (auto hook = fg::test::allocationHook.load(std::memory_order_relaxed); hook && !hook())
    throw std::bad_alloc();
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}
