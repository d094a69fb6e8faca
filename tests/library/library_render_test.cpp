// libfernglow's render calls on the calling thread alone (worker_threads 0) allocate nothing, so
// they may run on an audio callback: counted with a replaced global operator new, which the
// shared library's allocations go through too. The song the programs carry uses every device
// type; a song that stops the engine is rendered into its stop as well.

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <string>

#include "fernglow.h"
#include "support/replaced_new.h"

namespace {

std::atomic<long> allocations{0};
bool count() {
  allocations.fetch_add(1);
  return true;
}

std::string readFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  EXPECT_TRUE(file) << path;
  return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

// Past the Block where the stopping song stops (Block 40).
constexpr size_t kFrames = 7000;
float floats[2 * kFrames];
int16_t pcm[2 * kFrames];

TEST(LibraryRender, OnTheCallingThreadAllocatesNothing) {
  const std::string image = readFile(FG_SONG_IMAGE_FILE);
  const std::string stop = readFile(FG_SOURCE_DIR "/tests/library/stop.fgsong");
  fernglow_song* song = nullptr;
  fernglow_song* stopping = nullptr;
  ASSERT_EQ(fernglow_open(image.data(), image.size(), nullptr, &song), FERNGLOW_OK);
  ASSERT_EQ(fernglow_open_source(stop.data(), stop.size(), nullptr, &stopping), FERNGLOW_OK);
  int results = 0;
  fg::test::allocationHook = count;
  for (int i = 0; i < 300; ++i) {
    results |= fernglow_render_f32(song, floats, size_t(1 + i * 7 % 1000));
    results |= fernglow_render_s16(song, pcm, 333);
  }
  results |= fernglow_set_mute(song, 1, 1);
  results |= fernglow_render_blocks_f32(song, floats, 6);
  const int reached = fernglow_render_f32(stopping, floats, kFrames);
  const int later = fernglow_render_s16(stopping, pcm, kFrames);
  fg::test::allocationHook = nullptr;
  EXPECT_EQ(results, FERNGLOW_OK);
  EXPECT_EQ(reached, FERNGLOW_ERROR_STOPPED);
  EXPECT_EQ(later, FERNGLOW_ERROR_STOPPED);
  EXPECT_EQ(allocations.load(), 0);
  fernglow_close(song);
  fernglow_close(stopping);
}

}  // namespace
