// How songwav and songplay end when their built-in song does not load: a patch record with a
// bad version exits at once with -1 and prints nothing, any other invalid image with one line
// and 1.

#include "programs/built_in_song.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "engine/devices/output_pair.h"
#include "songformat/song_image_writer.h"
#include "support/engine_setup.h"
#include "support/song_builder.h"

namespace fg {
namespace {

using test::SongBuilder;

std::vector<uint8_t> imageBytes(SongBuilder& s) {
  return writeSongImage(s.image());
}

TEST(BuiltInSongDeathTest, BadPatchVersionExitsWithMinusOne) {
  SongBuilder s(50, 2, 1, 0);
  s.order({0}).channel(0, 1, {}).patternLength(0, 1);
  s.patch(0).add(512);
  auto bytes = imageBytes(s);
  // Header 5 bytes, OrderList 1, channel record 3 (columns, lanes, volume): the version is at 9.
  ASSERT_EQ(bytes[9], 2);
  bytes[9] = 3;
  EXPECT_EXIT(
      {
        test::ensureEngineReady();
        Engine engine;
        loadSongOrExit(engine, bytes, "test");
      },
      ::testing::ExitedWithCode(255), "^$");
}

TEST(BuiltInSongDeathTest, MalformedImageExitsWithOneAndALine) {
  const std::vector<uint8_t> bytes = {50, 2, 1};
  EXPECT_EXIT(
      {
        Engine engine;
        loadSongOrExit(engine, bytes, "test");
      },
      ::testing::ExitedWithCode(1), "test: the built-in song image is not valid: byte 3: ");
}

}  // namespace
}  // namespace fg
