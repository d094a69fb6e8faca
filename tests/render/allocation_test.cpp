// Nothing allocates once a song is loaded: every buffer, table and delay line is made while the
// song loads. Counted with a replaced global operator new around the rendering of the song the
// programs carry, which uses every device type.

#include <gtest/gtest.h>

#include <atomic>
#include <cfenv>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <new>
#include <vector>

#include "engine/facade/engine.h"
#include "support/engine_setup.h"

namespace {
std::atomic<bool> counting{false};
std::atomic<long> allocations{0};
}  // namespace

void* operator new(std::size_t size) {
  if (counting.load(std::memory_order_relaxed)) allocations.fetch_add(1);
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}

namespace fg {
namespace {

TEST(Allocation, RenderingTheSongAllocatesNothing) {
  std::ifstream file(FG_SONG_IMAGE_FILE, std::ios::binary);
  ASSERT_TRUE(file) << FG_SONG_IMAGE_FILE;
  const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)),
                                   std::istreambuf_iterator<char>());
  test::ensureEngineReady();
  Engine engine;
  {
    test::ScopedRounding loading(FE_TOWARDZERO);
    ASSERT_TRUE(engine.load(bytes, LoadOptions{9}).ok());
  }
  test::ScopedRounding playing(FE_TONEAREST);
  counting = true;
  for (int block = 0; block < 3000; ++block) engine.renderBlock();
  counting = false;
  EXPECT_EQ(allocations.load(), 0);
}

}  // namespace
}  // namespace fg
