// Nothing allocates once a song is loaded: every buffer, table and delay line is made while the
// song loads. Counted with a replaced global operator new around the rendering of the song the
// programs carry, which uses every device type.

#include <gtest/gtest.h>

#include <atomic>
#include <cfenv>
#include <fstream>
#include <iterator>
#include <vector>

#include "engine/facade/engine.h"
#include "support/engine_setup.h"
#include "support/replaced_new.h"

namespace {
std::atomic<long> allocations{0};
bool count() {
  allocations.fetch_add(1);
  return true;
}
}  // namespace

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
  test::allocationHook = count;
  for (int block = 0; block < 3000; ++block) engine.renderBlock();
  test::allocationHook = nullptr;
  EXPECT_EQ(allocations.load(), 0);
}

}  // namespace
}  // namespace fg
