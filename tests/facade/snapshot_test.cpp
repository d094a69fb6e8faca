// Snapshots: a song restored to a Block's state renders on exactly as the straight render does,
// in the Engine that took the snapshot and in another one loaded from the same image.

#include <gtest/gtest.h>

#include <cfenv>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/facade/engine.h"
#include "engine/facade/scout.h"
#include "songformat/song_image_writer.h"
#include "songformat/song_source.h"
#include "support/engine_setup.h"
#include "support/render_blocks.h"
#include "support/wait.h"

namespace fg {
namespace {

std::string readText(const std::string& path) {
  std::ifstream in(std::string(FG_SOURCE_DIR) + "/" + path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

SongImage compiled(const std::string& path) {
  SongImage image;
  const SourceParseResult r = parseSongSource(readText(path), image);
  EXPECT_TRUE(r.ok()) << path << ": line " << r.line << ": " << r.message;
  return image;
}

std::unique_ptr<Engine> loaded(const SongImage& image, int threads) {
  test::ensureEngineReady();
  auto engine = std::make_unique<Engine>();
  test::ScopedRounding loading(FE_TOWARDZERO);
  EXPECT_TRUE(engine->load(image, LoadOptions{threads}).ok());
  return engine;
}

using test::sameBits;

std::vector<float> render(Engine& engine, int blocks) {
  return test::renderBlocks(engine, blocks);
}

TEST(Snapshot, RestoredStateRendersOnAsTheStraightRender) {
  // Every device type with its modes; 24 Blocks a pass, so the cuts fall in the first Block, in
  // rows, at pass boundaries and deep into the delay lines' and reverbs' memory.
  const SongImage image = compiled("tests/fixtures/every_device.fgsong");
  const int total = 400;
  const std::vector<int> cuts = {0, 1, 7, 24, 50, 121, 299};
  auto taker = loaded(image, 2);
  std::vector<float> straight;
  std::vector<std::shared_ptr<const EngineSnapshot>> snapshots;
  for (int at = 0, k = 0; at < total; ++at) {
    if (k < int(cuts.size()) && cuts[size_t(k)] == at) {
      snapshots.push_back(taker->takeSnapshot());
      ASSERT_TRUE(snapshots.back());
      EXPECT_EQ(snapshots.back()->block(), uint64_t(at));
      ++k;
    }
    const std::vector<float> block = render(*taker, 1);
    straight.insert(straight.end(), block.begin(), block.end());
  }

  // Into another Engine (other thread count), in an order that moves back and forth, and into
  // the taker itself after the whole render.
  auto other = loaded(image, 0);
  for (const size_t k : {4u, 0u, 6u, 2u, 1u, 5u, 3u}) {
    SCOPED_TRACE("cut at Block " + std::to_string(cuts[k]));
    ASSERT_TRUE(other->restoreSnapshot(*snapshots[k]));
    EXPECT_EQ(other->blocksRendered(), uint64_t(cuts[k]));
    const int rest = total - cuts[k];
    const std::vector<float> after = render(*other, rest);
    EXPECT_TRUE(
        sameBits(after.data(), straight.data() + size_t(cuts[k]) * kStereoBlock, after.size()));
    EXPECT_TRUE(*other->takeSnapshot() == *taker->takeSnapshot());
  }
  ASSERT_TRUE(taker->restoreSnapshot(*snapshots[3]));
  const std::vector<float> again = render(*taker, total - cuts[3]);
  EXPECT_TRUE(
      sameBits(again.data(), straight.data() + size_t(cuts[3]) * kStereoBlock, again.size()));
}

TEST(Snapshot, OutlivesTheEngineThatTookItAndRefusesAnotherSong) {
  const SongImage image = compiled("tests/fixtures/every_device.fgsong");
  std::shared_ptr<const EngineSnapshot> snapshot;
  std::vector<float> expected;
  {
    auto taker = loaded(image, 0);
    render(*taker, 37);
    snapshot = taker->takeSnapshot();
    ASSERT_TRUE(snapshot);
    EXPECT_EQ(snapshot->orderPosition(), taker->song().clock.orderPosition);
    EXPECT_EQ(snapshot->row(), taker->song().clock.row);
    EXPECT_EQ(snapshot->tick(), taker->song().clock.tick);
    expected = render(*taker, 60);
  }
  EXPECT_GT(snapshot->bytes(), 0u);
  auto other = loaded(image, 1);
  ASSERT_TRUE(other->restoreSnapshot(*snapshot));
  const std::vector<float> after = render(*other, 60);
  EXPECT_TRUE(sameBits(after.data(), expected.data(), after.size()));

  // Another song: refused, and the Engine renders on as if nothing was asked.
  auto tiny = loaded(compiled("tests/fixtures/tiny.fgsong"), 0);
  auto tinyAgain = loaded(compiled("tests/fixtures/tiny.fgsong"), 0);
  render(*tiny, 5);
  render(*tinyAgain, 5);
  EXPECT_FALSE(tiny->restoreSnapshot(*snapshot));
  EXPECT_EQ(tiny->blocksRendered(), 5u);
  const std::vector<float> a = render(*tiny, 40);
  const std::vector<float> b = render(*tinyAgain, 40);
  EXPECT_TRUE(sameBits(a.data(), b.data(), a.size()));
  // No song loaded: nothing to take, nothing restored.
  Engine empty;
  EXPECT_FALSE(empty.takeSnapshot());
  EXPECT_FALSE(empty.restoreSnapshot(*snapshot));
}

TEST(Snapshot, EnginesThatLoadAtOnceLoadAlike) {
  // A player and its scout load the same image on two threads: nothing of one load may reach
  // the other (the chorus's line layout, the sampler's pre-render), so both start in the same
  // state, which a third load alone also has.
  const SongImage image = compiled("tests/fixtures/every_device.fgsong");
  std::unique_ptr<Engine> a, b;
  std::thread other([&] { b = loaded(image, 0); });
  a = loaded(image, 0);
  other.join();
  const auto alone = loaded(image, 0)->takeSnapshot();
  EXPECT_TRUE(*a->takeSnapshot() == *alone);
  EXPECT_TRUE(*b->takeSnapshot() == *alone);
}

// Renders from the start and takes a snapshot at the first Block of every order position of the
// first pass.
std::vector<std::shared_ptr<const EngineSnapshot>> positionSnapshots(Engine& engine) {
  std::vector<std::shared_ptr<const EngineSnapshot>> out{engine.takeSnapshot()};
  const int positions = engine.song().orderLength;
  test::ScopedRounding playing(FE_TONEAREST);
  while (int(out.size()) < positions) {
    engine.renderBlock();
    const SongClock& clock = engine.song().clock;
    if (clock.tick == 0 && clock.row == 0 && clock.orderPosition == int(out.size()))
      out.push_back(engine.takeSnapshot());
  }
  return out;
}

TEST(Scout, KeepsTheSnapshotsOfAStraightRenderAtEveryOrderPosition) {
  const SongImage image = compiled("tests/fixtures/tiny.fgsong");
  const std::vector<uint8_t> bytes = writeSongImage(image);
  auto straight = loaded(image, 0);
  const auto expected = positionSnapshots(*straight);
  ASSERT_EQ(expected.size(), 4u);

  Scout scout(bytes);
  for (int k = 0; k < 4; ++k) {
    SCOPED_TRACE("order position " + std::to_string(k));
    const auto got = scout.waitFor(k);
    ASSERT_TRUE(got);
    EXPECT_TRUE(*got == *expected[size_t(k)]);
    EXPECT_EQ(got->orderPosition(), k);
  }
  EXPECT_TRUE(scout.finished());
  EXPECT_EQ(scout.orderLength(), 4);
  EXPECT_FALSE(scout.waitFor(4));
  EXPECT_FALSE(scout.snapshotAt(-1));
  EXPECT_EQ(scout.latestAtOrBefore(9), scout.snapshotAt(3));
  EXPECT_FALSE(scout.latestAtOrBefore(-1));
  EXPECT_GE(scout.memoryBytes(), 4 * expected[0]->bytes() / 2);

  // A new mask starts over from the song's start: the positions come again, each the state of
  // a straight render with the same channel muted, and a muted ordinary channel still renders
  // (only the mix, and so the MasterChannel's state, differ from the unmuted render's).
  auto mutedStraight = loaded(image, 0);
  mutedStraight->setChannelMuted(0, true);
  const auto mutedExpected = positionSnapshots(*mutedStraight);
  scout.setMuteMask(1);
  EXPECT_EQ(scout.muteMask(), 1u);
  for (int k = 0; k < 4; ++k) {
    SCOPED_TRACE("muted, order position " + std::to_string(k));
    const auto got = scout.waitFor(k);
    ASSERT_TRUE(got);
    EXPECT_TRUE(*got == *mutedExpected[size_t(k)]);
    if (k > 0) {
      EXPECT_FALSE(*got == *expected[size_t(k)]);
    }
  }
  EXPECT_TRUE(scout.finished());
  EXPECT_EQ(scout.currentThrough(), 4);
}

// Right after setMuteMask returns, what the scout reports as of the mask in force is of the new
// mask: every position below currentThrough() and every snapshot waitFor() hands out, whether
// the scout had finished under the old mask or was still rendering under it.
TEST(Scout, AfterAMuteChangeOnlyTheNewMasksSnapshotsCount) {
  const SongImage image = compiled("tests/fixtures/tiny.fgsong");
  const std::vector<uint8_t> bytes = writeSongImage(image);
  std::vector<std::shared_ptr<const EngineSnapshot>> expected[2];
  for (uint32_t mask : {0u, 1u}) {
    auto straight = loaded(image, 0);
    straight->setChannelMuted(0, mask != 0);
    expected[mask] = positionSnapshots(*straight);
  }
  const int positions = int(expected[0].size());
  ASSERT_EQ(positions, 4);
  ASSERT_FALSE(*expected[0][1] == *expected[1][1]);

  Scout scout(bytes, 0, 0);
  ASSERT_TRUE(scout.waitFor(0));
  for (int round = 0; round < 8; ++round) {
    const uint32_t mask = (round + 1) % 2;
    SCOPED_TRACE("round " + std::to_string(round));
    // Even rounds change the mask once the old one is done, odd ones while the scout renders.
    if (round % 2 == 0) {
      ASSERT_TRUE(test::waitUntil([&] { return scout.finished(); }));
    }
    scout.setMuteMask(mask);
    const int through = scout.currentThrough();
    EXPECT_GE(through, 1);
    for (int k = 0; k < through; ++k) {
      const auto got = scout.snapshotAt(k);
      ASSERT_TRUE(got) << k;
      EXPECT_TRUE(*got == *expected[mask][size_t(k)]) << "position " << k;
    }
    if (round % 2 == 0) {
      for (int k = 0; k < positions; ++k) {
        const auto got = scout.waitFor(k);
        ASSERT_TRUE(got) << k;
        EXPECT_TRUE(*got == *expected[mask][size_t(k)]) << "waited for position " << k;
      }
    }
  }
}

TEST(Scout, ReportsAnImageThatDoesNotLoad) {
  test::ensureEngineReady();
  const std::vector<uint8_t> junk = {1, 2, 3};
  Scout scout(junk);
  EXPECT_FALSE(scout.waitFor(0));
  EXPECT_TRUE(scout.failed());
  EXPECT_TRUE(scout.finished());
  EXPECT_EQ(scout.memoryBytes(), 0u);
}

TEST(Scout, BuiltInSongLatePositionRestoresIntoThePlayersEngine) {
  // The song the programs carry, at its last order position: the scout's snapshot equals the
  // straight render's, and a second Engine restored from it renders on as the straight one.
  std::ifstream file(FG_SONG_IMAGE_FILE, std::ios::binary);
  ASSERT_TRUE(file) << FG_SONG_IMAGE_FILE;
  const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)),
                                   std::istreambuf_iterator<char>());
  test::ensureEngineReady();
  Scout scout(bytes, 0, 2);
  Engine straight, player;
  {
    test::ScopedRounding loading(FE_TOWARDZERO);
    ASSERT_TRUE(straight.load(bytes).ok());
    ASSERT_TRUE(player.load(bytes).ok());
  }
  const auto expected = positionSnapshots(straight);
  const int last = int(expected.size()) - 1;
  const std::vector<float> tail = render(straight, 200);
  const auto got = scout.waitFor(last);
  ASSERT_TRUE(got);
  EXPECT_TRUE(*got == *expected[size_t(last)]);
  ASSERT_TRUE(player.restoreSnapshot(*got));
  const std::vector<float> after = render(player, 200);
  EXPECT_TRUE(sameBits(after.data(), tail.data(), after.size()));
}

}  // namespace
}  // namespace fg
