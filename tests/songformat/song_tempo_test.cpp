// The tempo of a header: what the clock plays, and the whole number the loader fixes for the
// tempo device, each intermediate result rounded toward zero.

#include <gtest/gtest.h>

#include <cfenv>
#include <climits>

#include "songformat/song_shape.h"

namespace fg {
namespace {

TEST(SongTempo, BeatsPerMinuteAndTheLoadersWholeNumber) {
  struct Case {
    int speed, rowsPerBeat;
    double bpm;
    int32_t patchTempo;
  };
  const Case cases[] = {
      {50, 2, 176.4, 176},  // the built-in song
      {35, 4, 126.0, 125},  // 126 exactly, but the truncated steps give 125
      {21, 4, 210.0, 210},    {0, 4, 4410.0, 4410},  // speed 0 plays as 1
      {6, 4, 735.0, 735},     {255, 255, 44100.0 / 38250.0 * 60.0 / 255.0, 0},
      {4, 0, 0.0, INT32_MIN},
  };
  // The result does not depend on the caller's rounding mode.
  for (const int mode : {FE_TONEAREST, FE_TOWARDZERO}) {
    std::fesetround(mode);
    for (const Case& c : cases) {
      const SongTempo t = songTempo(c.speed, c.rowsPerBeat);
      EXPECT_NEAR(t.bpm, c.bpm, 1e-9) << c.speed << " " << c.rowsPerBeat;
      EXPECT_EQ(t.patchTempo, c.patchTempo) << c.speed << " " << c.rowsPerBeat;
    }
  }
  std::fesetround(FE_TONEAREST);
}

}  // namespace
}  // namespace fg
