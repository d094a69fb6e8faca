// The live player against a simulated device that pulls a Block at a time: what it hands out is
// exactly the render of the same Blocks with the same mutes, through loops, jumps forward and
// back (by a snapshot of the scout, or by a fresh Engine when there is none) and a new version
// of the song.

#include "player/live_player.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "engine/facade/output.h"
#include "songformat/song_file.h"
#include "songformat/song_source.h"
#include "support/engine_setup.h"
#include "support/wait.h"

namespace fg::player {
namespace {

using Frames = std::vector<int16_t>;

const std::vector<uint8_t>& exampleImage() {
  static const SongFile file = readSongFile(FG_SOURCE_DIR "/examples/docs-example.fgsong");
  return file.image;
}

std::unique_ptr<Engine> load(const std::vector<uint8_t>& image) {
  test::ensureEngineReady();
  test::ScopedRounding loading(FE_TOWARDZERO);
  auto engine = std::make_unique<Engine>();
  EXPECT_TRUE(engine->load(image, LoadOptions(2)).ok());
  return engine;
}

// Blocks [from, to) of a render from the start with the mutes of mask, as 16-bit samples.
Frames rendered(const std::vector<uint8_t>& image, BlockIndex from, BlockIndex to, uint32_t mask) {
  auto engine = load(image);
  test::ScopedRounding playing(FE_TONEAREST);
  for (int c = 0; c < engine->channelCount(); ++c) engine->setChannelMuted(c, (mask >> c & 1) != 0);
  engine->skipBlocks(from);
  Frames out;
  for (BlockIndex b = from; b < to; ++b) {
    const float* block = engine->renderBlock();
    for (int i = 0; i < kStereoBlock; ++i) out.push_back(toPcm16(block[i]));
  }
  return out;
}

// The device: pulls whole Blocks once they are queued.
Frames pullBlocks(LivePlayer& player, int blocks) {
  Frames out;
  uint8_t bytes[kStereoBlock * 2];
  for (int b = 0; b < blocks && !player.playedOut(); ++b) {
    test::waitUntil(
        [&] {
          if (player.blocksQueued() != 0 || player.playedOut()) return true;
          player.pull(bytes, 0);
          return false;
        },
        test::kWaitLimit, std::chrono::microseconds(100));
    if (player.blocksQueued() == 0) break;
    player.pull(bytes, sizeof bytes);
    for (int i = 0; i < kStereoBlock; ++i)
      out.push_back(int16_t(uint16_t(bytes[2 * i] | bytes[2 * i + 1] << 8)));
  }
  return out;
}

[[nodiscard]] bool waitReady(LivePlayer& player) {
  return test::waitUntil([&] { return player.ready(); });
}

// Asks for a jump and waits until the first Block of its position is queued; false when that
// does not happen within the wait limit.
[[nodiscard]] bool jumpAndWait(LivePlayer& player, BlockIndex block, bool provideFresh,
                               const std::vector<uint8_t>& image) {
  const uint32_t before = player.jumpsQueued();
  player.jump(block);
  return test::waitUntil([&] {
    if (player.jumpsQueued() != before) return true;
    if (provideFresh && player.wantsEngine() >= 0)
      player.provideEngine(SongVersion{load(image), nullptr, player.wantsEngine()});
    return false;
  });
}

TEST(LivePlayer, ALoopedRangeWithMutesIsTheRenderEachTime) {
  const auto& image = exampleImage();
  auto engine = load(image);
  const SongTimeline timeline(engine->song());
  const uint32_t mask = 0b1101;  // channel 1 alone, and the master (4)
  PlayRange range;
  range.from = timeline.blockOfRow(2, 5);
  range.end = timeline.blockOfOrder(3);
  range.loop = true;
  range.times = 3;
  LivePlayer player;
  player.start(SongVersion{std::move(engine), nullptr, 0}, range, mask);
  ASSERT_TRUE(waitReady(player));
  const Frames heard = pullBlocks(player, 100000);
  EXPECT_TRUE(player.playedOut());
  Frames want;
  const Frames once = rendered(image, range.from, range.end, mask);
  for (int t = 0; t < 3; ++t) want.insert(want.end(), once.begin(), once.end());
  EXPECT_TRUE(heard == want);
}

TEST(LivePlayer, JumpsPlayTheRenderFromTheirPosition) {
  const auto& image = exampleImage();
  const uint32_t mask = 0b0001;  // the drums muted
  for (const bool withScout : {true, false}) {
    SCOPED_TRACE(withScout ? "scout" : "fresh engine");
    auto engine = load(image);
    const SongTimeline timeline(engine->song());
    std::shared_ptr<Scout> scout;
    if (withScout) {
      test::ScopedRounding loading(FE_TOWARDZERO);
      scout = std::make_shared<Scout>(image, mask);
      ASSERT_TRUE(scout->waitFor(1));
    }
    PlayRange range;
    range.end = timeline.blockOfOrder(3);
    LivePlayer player;
    player.start(SongVersion{std::move(engine), scout, 0}, range, mask);
    ASSERT_TRUE(waitReady(player));
    // Into order position 2, back to 1 (a restore or a fresh Engine), on to 2:8 (rendered on).
    const BlockIndex into = timeline.blockOfOrder(2) + 40;
    EXPECT_TRUE(pullBlocks(player, int(into)) == rendered(image, 0, into, mask));
    ASSERT_TRUE(jumpAndWait(player, timeline.blockOfOrder(1), !withScout, image));
    EXPECT_TRUE(pullBlocks(player, 200) ==
                rendered(image, timeline.blockOfOrder(1), timeline.blockOfOrder(1) + 200, mask));
    const BlockIndex later = timeline.blockOfRow(2, 8);
    ASSERT_TRUE(jumpAndWait(player, later, !withScout, image));
    EXPECT_TRUE(pullBlocks(player, 100000) == rendered(image, later, range.end, mask));
    EXPECT_TRUE(player.playedOut());
  }
}

// In a looped range a jump lands inside it: at or past its end on its last Block (then the
// loop starts over), before its start on the start.
TEST(LivePlayer, AJumpOutsideALoopedRangeLandsOnItsEdge) {
  const auto& image = exampleImage();
  auto engine = load(image);
  const SongTimeline timeline(engine->song());
  PlayRange range;
  range.from = timeline.blockOfOrder(1);
  range.end = range.from + 60;
  range.loop = true;
  range.times = 0;  // until stopped
  LivePlayer player;
  player.start(SongVersion{std::move(engine), nullptr, 0}, range, 0);
  ASSERT_TRUE(waitReady(player));
  const Frames last = rendered(image, range.end - 1, range.end, 0);
  const Frames start = rendered(image, range.from, range.from + 5, 0);
  EXPECT_TRUE(pullBlocks(player, 5) == start);
  for (const BlockIndex target : {range.end, range.end + 1, range.end + 500}) {
    SCOPED_TRACE(target);
    ASSERT_TRUE(jumpAndWait(player, target, true, image));
    EXPECT_TRUE(pullBlocks(player, 1) == last);
    EXPECT_TRUE(pullBlocks(player, 5) == start);  // the next time through
  }
  ASSERT_TRUE(jumpAndWait(player, range.from - 100, true, image));
  EXPECT_TRUE(pullBlocks(player, 5) == start);
}

TEST(LivePlayer, ANewVersionPlaysOnFromTheBlockGiven) {
  const auto& image = exampleImage();
  auto engine = load(image);
  const SongTimeline timeline(engine->song());
  PlayRange range;
  range.end = timeline.blockOfOrder(2);
  LivePlayer player;
  player.start(SongVersion{std::move(engine), nullptr, 0}, range, 0);
  ASSERT_TRUE(waitReady(player));
  EXPECT_TRUE(pullBlocks(player, 300) == rendered(image, 0, 300, 0));
  // The same song as a new version: from Block 1000 on it is the render from there.
  const uint32_t before = player.jumpsQueued();
  player.replace(SongVersion{load(image), nullptr, 1}, range, 1000);
  ASSERT_TRUE(test::waitUntil([&] { return player.jumpsQueued() != before; }));
  EXPECT_TRUE(pullBlocks(player, 100000) == rendered(image, 1000, range.end, 0));
}

// The example with every channel's volume changed, which is heard from the first Block on.
SongImage editedExample() {
  std::ifstream in(FG_SOURCE_DIR "/examples/docs-example.fgsong", std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  for (size_t at = text.find("  volume "); at != std::string::npos;
       at = text.find("  volume ", at + 1))
    text.replace(at, text.find('\n', at) - at, "  volume 60");
  SongImage image;
  EXPECT_TRUE(parseSongSource(text, image).ok());
  return image;
}

SongImage imageOf(const std::vector<uint8_t>& bytes) {
  SongImage image;
  EXPECT_TRUE(readSongImage(bytes, image).ok());
  return image;
}

// Blocks [from, to) of the old song rendered up to Block `at`, where it adopts the new one.
Frames renderedWithAdopt(const std::vector<uint8_t>& old, const SongImage& next, BlockIndex from,
                         BlockIndex at, BlockIndex to) {
  auto engine = load(old);
  Adoption adoption;
  {
    test::ScopedRounding loading(FE_TOWARDZERO);
    adoption = prepareAdoption(imageOf(old), next);
  }
  test::ScopedRounding playing(FE_TONEAREST);
  Frames out;
  for (BlockIndex b = 0; b < to; ++b) {
    if (b == at) {
      EXPECT_TRUE(engine->adopt(adoption).adopted);
    }
    const float* block = engine->renderBlock();
    if (b >= from)
      for (int i = 0; i < kStereoBlock; ++i) out.push_back(toPcm16(block[i]));
  }
  return out;
}

AdoptedVersion adopted(const std::vector<uint8_t>& old, const SongImage& next,
                       const PlayRange& range) {
  test::ensureEngineReady();
  test::ScopedRounding loading(FE_TOWARDZERO);
  AdoptedVersion v;
  v.adoption = std::make_shared<Adoption>(prepareAdoption(imageOf(old), next));
  v.timeline = SongTimeline(*v.adoption->song());
  v.range = range;
  v.version = 1;
  return v;
}

AdoptReport adoptAndWait(LivePlayer& player, AdoptedVersion next) {
  const uint32_t before = player.lastAdopt().number;
  player.adopt(std::move(next));
  EXPECT_TRUE(test::waitUntil([&] { return player.lastAdopt().number != before; }));
  return player.lastAdopt();
}

TEST(LivePlayer, AnAdoptedVersionIsHeardAFewBlocksAheadOfTheDevice) {
  // The device has played 300 Blocks and 32 more are queued. With the recent states kept, the
  // queue is rendered again from kSpliceLead Blocks past the device with the new version: the
  // stream is the old song up to there and the adopted one from there, nothing skipped or repeated.
  // Without them the queue plays out first.
  const auto& image = exampleImage();
  const SongImage next = editedExample();
  for (const bool keep : {true, false}) {
    SCOPED_TRACE(keep ? "recent states kept" : "none kept");
    auto engine = load(image);
    const SongTimeline timeline(engine->song());
    PlayRange range;
    range.end = timeline.blockOfOrder(2);
    LivePlayer player;
    player.keepRecentStates(keep);
    player.start(SongVersion{std::move(engine), nullptr, 0}, range, 0);
    ASSERT_TRUE(waitReady(player));
    Frames heard = pullBlocks(player, 300);
    // The queue full again, so the splice lies inside it.
    ASSERT_TRUE(test::waitUntil([&] { return player.blocksQueued() >= kQueueBlocks; }));
    const AdoptReport r = adoptAndWait(player, adopted(image, next, range));
    EXPECT_TRUE(r.result.adopted);
    EXPECT_EQ(r.requeued, keep);
    // Without them, wherever the render thread had come to.
    if (keep) {
      EXPECT_EQ(r.block, 300 + kSpliceLead);
    } else {
      EXPECT_GE(r.block, 300);
    }
    const Frames rest = pullBlocks(player, 100000);
    heard.insert(heard.end(), rest.begin(), rest.end());
    EXPECT_TRUE(player.playedOut());
    EXPECT_TRUE(heard == renderedWithAdopt(image, next, 0, r.block, range.end));
    EXPECT_EQ(player.firstAdoptedHeard().number, 1u);
    EXPECT_EQ(player.firstAdoptedHeard().block, r.block);
    EXPECT_EQ(player.underrunFrames(), 0);
  }
}

TEST(LivePlayer, AnAdoptedVersionTurnsExactAtTheLoopStart) {
  // Live on the old history until the loop starts again; from there each time is the new
  // version's own render of the range.
  const auto& image = exampleImage();
  const SongImage next = editedExample();
  auto engine = load(image);
  const SongTimeline timeline(engine->song());
  PlayRange range;
  range.from = timeline.blockOfOrder(1);
  range.end = timeline.blockOfOrder(2);
  range.loop = true;
  range.times = 2;
  LivePlayer player;
  player.keepRecentStates(true);
  player.start(SongVersion{std::move(engine), nullptr, 0}, range, 0);
  ASSERT_TRUE(waitReady(player));
  Frames heard = pullBlocks(player, 200);
  EXPECT_FALSE(player.heard().live);
  const AdoptReport r = adoptAndWait(player, adopted(image, next, range));
  ASSERT_TRUE(r.result.adopted);
  const BlockIndex length = range.end - range.from;
  Frames first = pullBlocks(player, int(length - 200) - 1);
  EXPECT_TRUE(player.heard().live);
  heard.insert(heard.end(), first.begin(), first.end());
  // The last Block of the first time, then the second time from a fresh Engine of the new
  // version, which the loop's start asks for (there is no scout here).
  std::atomic<bool> done{false};
  std::thread provider([&] {
    test::ensureEngineReady();
    while (!done.load()) {
      if (player.wantsEngine() == 1) {
        test::ScopedRounding loading(FE_TOWARDZERO);
        auto fresh = std::make_unique<Engine>();
        EXPECT_TRUE(fresh->load(next, LoadOptions(2)).ok());
        player.provideEngine(SongVersion{std::move(fresh), nullptr, 1});
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
  const Frames rest = pullBlocks(player, 100000);
  done.store(true);
  provider.join();
  heard.insert(heard.end(), rest.begin(), rest.end());
  EXPECT_FALSE(player.heard().live);
  EXPECT_TRUE(player.playedOut());
  Frames want = renderedWithAdopt(image, next, range.from, r.block, range.end);
  Frames again;
  {
    auto fresh = std::make_unique<Engine>();
    {
      test::ScopedRounding loading(FE_TOWARDZERO);
      EXPECT_TRUE(fresh->load(next, LoadOptions(2)).ok());
    }
    test::ScopedRounding playing(FE_TONEAREST);
    fresh->skipBlocks(range.from);
    for (BlockIndex b = range.from; b < range.end; ++b) {
      const float* block = fresh->renderBlock();
      for (int i = 0; i < kStereoBlock; ++i) again.push_back(toPcm16(block[i]));
    }
  }
  want.insert(want.end(), again.begin(), again.end());
  EXPECT_TRUE(heard == want);
}

TEST(LivePlayer, AJumpAheadOfTheScoutPlaysTheOldPositionUntilTheTargetIsReady) {
  // Just after the start the scout has not reached order position 3: the old position plays on
  // (the device never runs dry), then the render from the target follows.
  const auto& image = exampleImage();
  auto engine = load(image);
  const SongTimeline timeline(engine->song());
  std::shared_ptr<Scout> scout;
  {
    test::ScopedRounding loading(FE_TOWARDZERO);
    scout = std::make_shared<Scout>(image, 0u, 0);
  }
  PlayRange range;
  range.end = timeline.passBlocks();
  LivePlayer player;
  player.start(SongVersion{std::move(engine), scout, 0}, range, 0);
  ASSERT_TRUE(waitReady(player));
  Frames heard = pullBlocks(player, 10);
  const BlockIndex target = timeline.blockOfOrder(3);
  player.jump(target);
  // A device at about three times real time: the old position's Blocks come until the target
  // is there (a player that dropped the queue at once would have played none of them).
  for (int b = 0; b < 100000 && player.jumpPending() && !player.playedOut(); ++b) {
    ASSERT_TRUE(test::waitUntil([&] { return player.blocksQueued() > 0; }));
    const Frames one = pullBlocks(player, 1);
    heard.insert(heard.end(), one.begin(), one.end());
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  const Frames rest = pullBlocks(player, 100000);
  heard.insert(heard.end(), rest.begin(), rest.end());
  EXPECT_EQ(player.underrunFrames(), 0);
  const Frames old = rendered(image, 0, range.end, 0);
  size_t played = 0;  // samples of the old position before the jump
  while (played < heard.size() && played < old.size() && heard[played] == old[played]) ++played;
  ASSERT_EQ(played % kStereoBlock, 0u);
  EXPECT_GT(played, size_t(10 * kStereoBlock));
  const Frames jumped = rendered(image, target, range.end, 0);
  EXPECT_TRUE(Frames(heard.begin() + long(played), heard.end()) == jumped);
}

}  // namespace
}  // namespace fg::player
