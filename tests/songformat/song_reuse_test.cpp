// Reuse in song source: a patch that channels use and change, a channel's cells taken from
// another pattern, a block of rows repeated to the pattern's end. Each compiles to the image of
// the song written out in full, and its mistakes are errors at their place.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "songformat/song_image_writer.h"
#include "songformat/song_source.h"

namespace fg {
namespace {

const std::string kHeader =
    "speed 6\n"
    "rowsPerBeat 4\n"
    "master master\n"
    "order 0 1 2\n";

// Reads buses 8 and 9 into left and right. It is the same on both sides of each comparison, so it
// cannot cause a difference.
const std::string kMaster =
    "channel master\n"
    "  device out output\n"
    "    inputs left right\n"
    "  device left busInput\n"
    "    bus 8\n"
    "  device right busInput\n"
    "    bus 9\n";

// A saw through a filter with an envelope: the bass of the cases below, as a channel's lines.
const std::string kBassDevices =
    "  device out output\n"
    "    inputs amp amp\n"
    "  device amp multiplier\n"
    "    inputs filt env\n"
    "  device filt filter\n"
    "    cutoff 1200 mod 1 200..4000\n"
    "    inputs osc\n"
    "  device osc oscillator\n"
    "    waveform sawtooth\n"
    "    inputs freq\n"
    "  device env envelope\n"
    "    attack 10ms\n"
    "    release 200ms\n"
    "  device freq voiceFrequency\n";
// Wraps the very lines that bassWrittenOut() starts from, so patch and written-out channel cannot
// drift apart. It must stay below kBassDevices: strings at namespace scope are initialized in the
// order they are defined, and this one copies the other.
const std::string kBassPatch = "patch bass\n" + kBassDevices + "end\n";

// The bass written out in a channel, with `changes` applied to its lines.
std::string bassWrittenOut(const std::vector<std::pair<std::string, std::string>>& changes) {
  // Starts from a fresh copy, so changes for one case do not reach the next.
  std::string text = kBassDevices;
  for (const auto& [from, to] : changes) {
    const size_t at = text.find(from);
    if (at == std::string::npos) {
      // Reports text that is not there without stopping, so a change that no longer applies cannot
      // pass unnoticed; the remaining changes are still made.
      ADD_FAILURE() << "no '" << from << "'";
      continue;
    }
    // Changes the first match only. Where a channel overrides one parameter, the replacement swaps
    // just that line and keeps its neighbours, as in attack 2 next to the patch's release 200ms.
    text.replace(at, from.size(), to);
  }
  return text;
}

// Turns a source text into the bytes of its image, the form in which two songs are compared. On
// the way it checks that printing the image as source and parsing that again leads to the same
// bytes, so every text passed here is tested for the round trip too.
std::vector<uint8_t> compiled(const std::string& text) {
  SongImage image;
  const SourceParseResult r = parseSongSource(text, image);
  EXPECT_TRUE(r.ok()) << r.line << ":" << r.column << ": " << r.message << "\n" << text;
  // The function returns a value, so gtest's fatal ASSERT cannot be used; a parse error is
  // recorded above and an empty vector returned, before the incomplete image is printed or
  // written.
  if (!r.ok()) return {};
  // The expanded image is what dump writes: its dump compiles to the same bytes.
  SongImage again;
  EXPECT_TRUE(parseSongSource(printSongSource(image), again).ok());
  EXPECT_EQ(writeSongImage(again), writeSongImage(image));
  return writeSongImage(image);
}

// Three patterns of a kick channel (one note column, a speed lane) and the bass.
std::string song(const std::string& channels, const std::string& patterns) {
  // Header first, then any patches and channels, then the master, then the patterns. Cases that
  // check an error's line depend on this layout.
  return kHeader + channels + kMaster + patterns;
}

// Each case pairs a song that uses patches, like or repeat with the same song spelled out, and
// requires both to compile to identical bytes.
TEST(SongReuse, ExpandsToTheSongWrittenOut) {
  const std::string kickChannel =
      "channel kick\n"
      "  lanes none\n"
      "  device out output\n";
  // Lane 1 matches the patch's cutoff, which is modulated by controller 1.
  const std::string bass = "channel bass\n  lanes 1\n";
  // Both texts are complete songs made by song(), so whatever they do not mean to compare must be
  // written the same in each.
  struct Case {
    const char* what;
    std::string reused;
    std::string written;
  };
  const std::string plainPatterns =
      "pattern 0 rows 8\n  channel bass\n    0 C-2 | 02 00\n    7 off | 02 FF\n"
      "pattern 1 rows 8\npattern 2 rows 4\n";
  // The repeat case shows the rules at work. In 8 rows, repeat 3 copies rows 0..2, which hold C-4
  // at 0 and off at 2, to rows 3, 5 and 6; the next off would fall on row 8 and is cut. Row 7 is
  // then given its own E-4. In the like case, pattern 1 changes row 4 of what it takes, and
  // pattern 2, with 4 rows, keeps only row 0. In the changed patch, cutoff 800 replaces the whole
  // line, modulation included.
  const Case cases[] = {
      {"a patch used as it is", song(kBassPatch + bass + "  uses bass\n", plainPatterns),
       song(bass + bassWrittenOut({}), plainPatterns)},
      {"a patch whose parameters, modulation and inputs a channel changes",
       song(kBassPatch + bass +
                "  volume 90\n  uses bass\n  device filt\n    cutoff 800\n"
                "    resonance 40\n  device env\n    attack 2\n"
                "    inputs freq\n",
            plainPatterns),
       song(bass + "  volume 90\n" +
                bassWrittenOut(
                    {{"    cutoff 1200 mod 1 200..4000\n", "    cutoff 800\n    resonance 40\n"},
                     {"    attack 10ms\n    release 200ms\n",
                      "    attack 2\n    release 200ms\n    inputs freq\n"}}),
            plainPatterns)},
      {"a patch with a device added after it",
       song(kBassPatch + bass + "  uses bass\n  device hiss noise\n", plainPatterns),
       song(bass + bassWrittenOut({}) + "  device hiss noise\n", plainPatterns)},
      {"two channels on one patch",
       song(kBassPatch + bass +
                "  uses bass\nchannel bass2\n  uses bass\n  device osc\n"
                "    waveform pulse\n",
            plainPatterns),
       song(bass + bassWrittenOut({}) + "channel bass2\n" +
                bassWrittenOut({{"waveform sawtooth", "waveform pulse"}}),
            plainPatterns)},
      {"a channel's cells taken from another pattern, a row changed, a longer pattern cut",
       song(kickChannel,
            "pattern 0 rows 8\n  channel kick\n    0 C-4 | 07 06\n    4 C-4 | .. ..\n"
            "    6 off | .. ..\n"
            "pattern 1 rows 8\n  channel kick like pattern 0\n    4 D-4 | .. ..\n"
            "pattern 2 rows 4\n  channel kick like pattern 1\n"),
       song(kickChannel,
            "pattern 0 rows 8\n  channel kick\n    0 C-4 | 07 06\n    4 C-4 | .. ..\n"
            "    6 off | .. ..\n"
            "pattern 1 rows 8\n  channel kick\n    0 C-4 | 07 06\n    4 D-4 | .. ..\n"
            "    6 off | .. ..\n"
            "pattern 2 rows 4\n  channel kick\n    0 C-4 | 07 06\n")},
      {"a like line that names a later pattern's block",
       song(kickChannel,
            "pattern 0 rows 8\n  channel kick like pattern 2\n"
            "pattern 1 rows 8\npattern 2 rows 4\n  channel kick\n    1 C-4 | .. ..\n"),
       song(kickChannel,
            "pattern 0 rows 8\n  channel kick\n    1 C-4 | .. ..\n"
            "pattern 1 rows 8\npattern 2 rows 4\n  channel kick\n    1 C-4 | .. ..\n")},
      {"a block of rows repeated to the end, a row of it changed, and taken into another pattern",
       song(kickChannel,
            "pattern 0 rows 8\n  channel kick\n    0 C-4 | .. ..\n    2 off | 07 03\n"
            "    repeat 3\n    7 E-4 | .. ..\n"
            "pattern 1 rows 8\n  channel kick like pattern 0\n"
            "pattern 2 rows 4\n  channel kick\n    1 C-4 | .. ..\n    repeat 2\n"),
       song(kickChannel,
            "pattern 0 rows 8\n  channel kick\n    0 C-4 | .. ..\n    2 off | 07 03\n"
            "    3 C-4 | .. ..\n    5 off | 07 03\n    6 C-4 | .. ..\n    7 E-4 | .. ..\n"
            "pattern 1 rows 8\n  channel kick\n    0 C-4 | .. ..\n    2 off | 07 03\n"
            "    3 C-4 | .. ..\n    5 off | 07 03\n    6 C-4 | .. ..\n    7 E-4 | .. ..\n"
            "pattern 2 rows 4\n  channel kick\n    1 C-4 | .. ..\n    3 C-4 | .. ..\n")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<uint8_t> reused = compiled(c.reused);
    // Two empty results would compare equal below, so the reused song must have produced some
    // bytes.
    EXPECT_FALSE(reused.empty());
    EXPECT_EQ(reused, compiled(c.written)) << c.reused;
  }
}

// Each song holds one mistake, and the parser must report it once, at the exact line and column.
TEST(SongReuse, MistakesAreErrorsAtTheirPlace) {
  const std::string bass = "channel bass\n";
  const std::string kick = "channel kick\n  device out output\n";
  const std::string patterns = "pattern 0 rows 8\npattern 1 rows 8\npattern 2 rows 4\n";
  struct Case {
    std::string text;
    const char* marker;  // the error's line is the first holding it, its column where it starts
    const char* fragment;
  };
  const Case cases[] = {
      {song(bass + "  uses lead\n", patterns), "lead", "there is no patch 'lead'"},
      {song(kBassPatch + bass + "  uses bass\n    cutoff 300\n", patterns), "cutoff 300",
       "after uses bass, a line that changes a device of the patch follows device NAME"},
      {song(kBassPatch + bass + "  uses bass\n  device lfo\n", patterns), "lfo",
       "patch bass has no device 'lfo'"},
      {song(kBassPatch + bass + "  uses bass\n  device filt\n    cutoff 300\n    cutoff 400\n",
            patterns),
       "cutoff 400", "cutoff is given twice for device filt"},
      {song(kBassPatch + bass + "  uses bass\n  uses lead\n", patterns), "uses lead",
       "uses is given twice for this channel"},
      {song("patch bass\n  volume 100\nend\n" + bass, patterns), "volume 100",
       "volume belongs to a channel"},
      {song(kBassPatch + "patch bass\nend\n" + bass, patterns), "bass\nend\nchannel",
       "there is already a patch bass"},
      {song("end\n" + bass, patterns), "end", "end closes a patch section, but no patch is open"},
      {song(kick,
            "pattern 0 rows 8\n  channel kick like pattern 0\npattern 1 rows 8\n"
            "pattern 2 rows 4\n"),
       "0\npattern 1", "a pattern cannot take its cells from itself"},
      {song(kick,
            "pattern 0 rows 8\n  channel kick like pattern 1\npattern 1 rows 8\n"
            "  channel kick like pattern 0\npattern 2 rows 4\n"),
       "1\npattern 1", "through like lines: a loop"},
      {song(kick,
            "pattern 0 rows 8\n  channel kick like pattern 3\npattern 1 rows 8\n"
            "pattern 2 rows 4\n"),
       "3\n", "the pattern to take the cells from must be 0..2"},
      {song(kick,
            "pattern 0 rows 8\n  channel kick\n    4 C-4\n    repeat 4\n"
            "pattern 1 rows 8\npattern 2 rows 4\n"),
       "4\npattern", "repeat 4 repeats rows 0..3, but row 4 comes before it"},
      {song(kick,
            "pattern 0 rows 8\n  channel kick\n    0 C-4\n    repeat 4\n    2 D-4\n"
            "pattern 1 rows 8\npattern 2 rows 4\n"),
       "2 D-4", "row 2 comes after row 3"},
      {song(kick,
            "pattern 0 rows 8\n  channel kick\n    repeat 9\npattern 1 rows 8\n"
            "pattern 2 rows 4\n"),
       "9\npattern 1", "the rows repeated must be 1..8"},
      {song(kick,
            "pattern 0 rows 8\n  channel kick\n    repeat 2\n    repeat 4\n"
            "pattern 1 rows 8\npattern 2 rows 4\n"),
       "repeat 4", "repeat is given twice for this channel in this pattern"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    SongImage image;
    const SourceParseResult r = parseSongSource(c.text, image);
    ASSERT_FALSE(r.ok());
    const size_t at = c.text.find(c.marker);
    // Fatal, because the position is used next to count lines and would lie beyond the end of the
    // text.
    ASSERT_NE(at, std::string::npos) << c.marker;
    // The line starts just after the last newline before the marker, or at 0 when there is none.
    const size_t lineStart =
        c.text.rfind('\n', at) == std::string::npos ? 0 : c.text.rfind('\n', at) + 1;
    const int line = 1 + int(std::count(c.text.begin(), c.text.begin() + long(at), '\n'));
    EXPECT_EQ(r.line, line) << r.message;
    // Columns count from 1, so a marker at the very start of a line is column 1.
    EXPECT_EQ(r.column, int(at - lineStart) + 1) << r.message;
    EXPECT_NE(r.message.find(c.fragment), std::string::npos) << r.message;
    // One mistake must not bring further errors in its wake.
    EXPECT_EQ(r.errors.size(), 1u) << r.errors.back().message;
  }
}

// An error in a patch is reported once, however many channels use it; a patch no channel uses
// is read all the same.
TEST(SongReuse, AnErrorInAPatchIsReportedOnce) {
  const std::string broken = "patch bass\n  device osc oscillator\n    waveform 9\nend\n";
  const std::string patterns = "pattern 0 rows 1\npattern 1 rows 1\npattern 2 rows 1\n";
  // Once with two channels using the patch, where an error reported per use would count twice, and
  // once with none, where a patch read only on use would give no error.
  for (const std::string& users : {std::string("channel a\n  uses bass\nchannel b\n  uses bass\n"),
                                   std::string("channel a\n")}) {
    SongImage image;
    const SourceParseResult r = parseSongSource(song(broken + users, patterns), image);
    ASSERT_EQ(r.errors.size(), 1u) << users;
    // The line inside the patch, not that of a channel that uses it.
    EXPECT_EQ(r.line, 7);
  }
}

}  // namespace
}  // namespace fg
