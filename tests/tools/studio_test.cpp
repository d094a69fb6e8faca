// The studio's pieces without a server: who is let in, and the cell edits that rewrite the song
// source in place.

#include <gtest/gtest.h>

#include <string>

#include "tools/songtool/studio_access.h"
#include "tools/songtool/studio_song.h"

namespace {

using songtool::CellPlace;
using songtool::StudioSong;

TEST(StudioAccess, HostMustNameTheLoopback) {
  struct Case {
    const char* host;
    bool allowed;
  };
  const Case cases[] = {
      {"127.0.0.1:8080", true},
      {"127.0.0.1", true},
      {"localhost:1", true},
      {"[::1]:9000", true},
      {"127.3.4.5:80", true},
      {"localhost.:80", true},
      {"evil.example:80", false},
      {"192.168.1.2:80", false},
      {"", false},
      {"[::2]:80", false},
      {"::1", false},
      {"localhost.evil.example", false},
      {"127.0.0.1:80x", false},
      {"[::1]x", false},
      {"0.0.0.0:80", false},
  };
  for (const Case& c : cases) EXPECT_EQ(songtool::isLoopbackHost(c.host), c.allowed) << c.host;
  EXPECT_TRUE(songtool::isLoopbackHost("10.0.0.7:80", "10.0.0.7"));
  EXPECT_FALSE(songtool::isLoopbackHost("10.0.0.8:80", "10.0.0.7"));
}

TEST(StudioAccess, OriginAndSecret) {
  EXPECT_TRUE(songtool::originMatchesHost("http://127.0.0.1:80", "127.0.0.1:80"));
  EXPECT_FALSE(songtool::originMatchesHost("http://127.0.0.1:81", "127.0.0.1:80"));
  EXPECT_FALSE(songtool::originMatchesHost("https://127.0.0.1:80", "127.0.0.1:80"));
  EXPECT_FALSE(songtool::originMatchesHost("", "127.0.0.1:80"));
  EXPECT_FALSE(songtool::originMatchesHost("null", "127.0.0.1:80"));
  const std::string a = songtool::makeStudioSecret();
  const std::string b = songtool::makeStudioSecret();
  EXPECT_EQ(a.size(), 64u);  // 256 bits
  EXPECT_NE(a, b);
  EXPECT_TRUE(songtool::sameSecret(a, a));
  EXPECT_FALSE(songtool::sameSecret(b, a));
  EXPECT_FALSE(songtool::sameSecret(a.substr(0, 63), a));
  EXPECT_FALSE(songtool::sameSecret(a + "0", a));
  EXPECT_FALSE(songtool::sameSecret("", ""));
}

// A small song: one channel with two note columns and a lane, one written row, a comment.
constexpr const char* kSong =
    "speed 6\n"
    "rowsPerBeat 4\n"
    "master m\n"
    "order 0\n"
    "channel lead\n"
    "  noteColumns 2\n"
    "  lanes 1\n"
    "  device out output\n"
    "channel m\n"
    "  device out output\n"
    "pattern 0 rows 8\n"
    "  channel lead\n"
    "    2  C-4 ... | 02 40   # a comment that stays\n";

TEST(StudioSong, AnEditRewritesOnlyThatCell) {
  StudioSong song;
  std::string error;
  ASSERT_TRUE(song.load(kSong, error)) << error;
  const std::string text = kSong;
  struct Case {
    CellPlace place;
    const char* value;
    std::string expected;  // the whole new text
  };
  const size_t row2 = text.find("    2  C-4");
  const Case cases[] = {
      // a written cell: its token alone changes
      {{0, 0, false, 0, 2}, "D#5", text.substr(0, row2) + "    2  D#5" + text.substr(row2 + 10)},
      {{0, 0, true, 0, 2},
       "0A 0B",
       text.substr(0, text.find("02 40")) + "0A 0B" + text.substr(text.find("02 40") + 5)},
      // a row without a line: one is inserted with the row's other cells
      {{0, 0, false, 1, 5}, "off", text + "    5 ... off | .. ..\n"},
      {{0, 0, false, 0, 0},
       "C-4",
       text.substr(0, row2) + "    0 C-4 ... | .. ..\n" + text.substr(row2)},
      // a channel the pattern does not write yet gets its heading
      {{0, 1, false, 0, 3}, "cut", text + "  channel m\n    3 cut\n"},
  };
  for (const Case& c : cases) {
    std::string next;
    ASSERT_TRUE(song.editCell(c.place, c.value, next, error)) << c.value << ": " << error;
    EXPECT_EQ(next, c.expected) << c.value;
    StudioSong edited;
    ASSERT_TRUE(edited.load(next, error)) << error;
    EXPECT_EQ(edited.cellValue(c.place), c.value);
  }
}

TEST(StudioSong, RefusesWhatIsNotACellValue) {
  StudioSong song;
  std::string error;
  ASSERT_TRUE(song.load(kSong, error)) << error;
  const std::string before = song.text();
  struct Case {
    CellPlace place;
    const char* value;
  };
  const Case cases[] = {
      {{0, 0, false, 0, 2}, "C-4\npattern 1 rows 4"},  // no text but the cell's own
      {{0, 0, false, 0, 2}, "H-4"},
      {{0, 0, false, 0, 2}, "# C-4"},
      {{0, 0, true, 0, 2}, "0G 00"},
      {{0, 0, false, 0, 8}, "C-4"},   // past the pattern's rows
      {{0, 0, false, 2, 2}, "C-4"},   // no third note column
      {{0, 1, true, 0, 0}, "01 01"},  // the master has no lane
      {{1, 0, false, 0, 0}, "C-4"},   // no pattern 1
  };
  for (const Case& c : cases) {
    std::string next;
    EXPECT_FALSE(song.editCell(c.place, c.value, next, error)) << c.value;
    EXPECT_FALSE(error.empty());
  }
  EXPECT_EQ(song.text(), before);
}

}  // namespace
