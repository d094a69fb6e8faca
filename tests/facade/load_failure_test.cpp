// Memory that runs out while a song loads: every allocation through operator new after a chosen
// count fails, and the load reports the channel and device it was building instead of ending
// the program. Run under LeakSanitizer, it also shows that the half-built song is freed.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include "engine/facade/engine.h"
#include "support/engine_setup.h"
#include "support/song_builder.h"

namespace {
// Allocations left before they fail; negative: no failures.
std::atomic<long> allocationsLeft{-1};
}  // namespace

void* operator new(std::size_t size) {
  if (allocationsLeft.load(std::memory_order_relaxed) >= 0 &&
      allocationsLeft.fetch_sub(1, std::memory_order_relaxed) <= 0)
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

namespace fg {
namespace {

// Channel 1 holds a delay, a pad and a sampler recording the pad: every kind of allocation a
// load makes (Devices, their buffers, the pad's scratch, the patterns and lanes).
SongImage songToLoad() {
  test::SongBuilder s(50, 2, 2, 0);
  s.order({0}).channel(0, 1, {}).channel(1, 1, {}).patternLength(0, 4);
  test::passThroughMaster(s, 0);
  auto p = s.patch(1);
  const int out = p.add(512);
  p.add(529);
  const int pad = p.add(519);
  const int sampler = p.add(521);
  p.link(out, 0, sampler).link(sampler, 0, pad).stored(sampler, "sampleLength", 1);
  return s.image();
}

// Fails the n-th allocation of a load for every n up to the first that loads: each failure is a
// result with one line naming where the load was, the Engine holds no song and renders silence,
// and a second Engine loads the song afterwards.
TEST(LoadFailure, EveryAllocationThatFailsIsReported) {
  const SongImage image = songToLoad();
  test::ensureEngineReady();
  test::ScopedRounding loading(FE_TOWARDZERO);
  int failures = 0;
  bool sawDevice = false;
  for (long n = 0;; ++n) {
    SCOPED_TRACE(n);
    Engine engine;
    allocationsLeft = n;
    const LoadResult r = engine.load(image, LoadOptions{0});
    allocationsLeft = -1;
    if (r.ok()) break;
    ++failures;
    ASSERT_EQ(r.status, LoadStatus::outOfMemory);
    EXPECT_NE(r.message.find("not enough memory"), std::string::npos) << r.message;
    EXPECT_EQ(r.message.find('\n'), std::string::npos);
    sawDevice = sawDevice || r.message.rfind("channel 1, device ", 0) == 0;
    EXPECT_FALSE(engine.loaded());
    const float* block = engine.renderBlock();
    for (int i = 0; i < kStereoBlock; ++i) ASSERT_EQ(block[i], 0.0f);
  }
  EXPECT_GT(failures, 10);
  EXPECT_TRUE(sawDevice);
  Engine engine;
  EXPECT_TRUE(engine.load(image, LoadOptions{0}).ok());
}

}  // namespace
}  // namespace fg
