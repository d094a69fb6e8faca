// Memory that runs out while a song loads: every allocation through operator new after a chosen
// count fails, and the load reports the channel and device it was building instead of ending
// the program. Run under LeakSanitizer, it also shows that the half-built song is freed.

#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "engine/facade/engine.h"
#include "support/engine_setup.h"
#include "support/replaced_new.h"
#include "support/song_builder.h"

namespace {
// Allocations left before the one that fails; with `persistent`, every one after it fails too.
std::atomic<long> allocationsLeft{0};
std::atomic<bool> persistent{false};
bool takeOne() {
  const long left = allocationsLeft.fetch_sub(1, std::memory_order_relaxed);
  return persistent ? left > 0 : left != 0;
}
}  // namespace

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
    test::allocationHook = takeOne;
    const LoadResult r = engine.load(image, LoadOptions{0});
    test::allocationHook = nullptr;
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

// Memory that stays short after the first failure: the report itself cannot allocate, and the
// load still returns (with a short message) instead of throwing.
TEST(LoadFailure, MemoryThatStaysShort) {
  const SongImage image = songToLoad();
  test::ensureEngineReady();
  test::ScopedRounding loading(FE_TOWARDZERO);
  // The allocations of a load that succeeds.
  long count = 0;
  {
    Engine engine;
    allocationsLeft = -1;
    test::allocationHook = takeOne;
    ASSERT_TRUE(engine.load(image, LoadOptions{0}).ok());
    test::allocationHook = nullptr;
    count = -1 - allocationsLeft;
  }
  ASSERT_GT(count, 10);
  for (long n : {0L, count / 2, count - 1}) {
    SCOPED_TRACE(n);
    Engine engine;
    allocationsLeft = n;
    persistent = true;
    test::allocationHook = takeOne;
    const LoadResult r = engine.load(image, LoadOptions{0});
    test::allocationHook = nullptr;
    persistent = false;
    EXPECT_EQ(r.status, LoadStatus::outOfMemory);
    EXPECT_FALSE(engine.loaded());
    EXPECT_EQ(engine.renderBlock()[0], 0.0f);
  }
}

}  // namespace
}  // namespace fg
