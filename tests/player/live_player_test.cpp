// The live player against a simulated device that pulls a Block at a time: what it hands out is
// exactly the render of the same Blocks with the same mutes, through loops, jumps forward and
// back (by a snapshot of the scout, or by a fresh Engine when there is none) and a new version
// of the song.

#include "player/live_player.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "engine/facade/output.h"
#include "songformat/song_file.h"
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
  const long long before = player.lastJumpMicros();
  player.jump(block);
  return test::waitUntil([&] {
    if (player.lastJumpMicros() != before) return true;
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
  const long long before = player.lastJumpMicros();
  player.replace(SongVersion{load(image), nullptr, 1}, range, 1000);
  ASSERT_TRUE(test::waitUntil([&] { return player.lastJumpMicros() != before; }));
  EXPECT_TRUE(pullBlocks(player, 100000) == rendered(image, 1000, range.end, 0));
}

}  // namespace
}  // namespace fg::player
