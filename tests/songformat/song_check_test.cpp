// The song check: one small source per kind of mistake, each warned about at the line that
// makes it, and a clean song that gets no warning.

#include "songformat/song_check.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfenv>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "engine/facade/engine.h"
#include "engine/model/block.h"
#include "songformat/song_image_writer.h"
#include "songformat/song_source.h"
#include "support/engine_setup.h"
#include "support/render_blocks.h"

namespace fg {
namespace {

// A lead whose envelope follows lane 1, and a pass-through MasterChannel: nothing to warn about.
const std::string kClean =
    "speed 4\n"
    "rowsPerBeat 4\n"
    "master master\n"
    "order 0\n"
    "channel lead\n"
    "  lanes 1\n"
    "  device out output\n"
    "    inputs amp amp\n"
    "  device amp multiplier\n"
    "    inputs osc env\n"
    "  device osc oscillator\n"
    "    inputs freq\n"
    "  device env envelope\n"
    "    sustain 60 mod 1 0..100\n"
    "    timeScale 32\n"
    "  device freq voiceFrequency\n"
    "channel master\n"
    "  device out output\n"
    "    inputs left right\n"
    "  device left busInput\n"
    "    bus 8\n"
    "  device right busInput\n"
    "    bus 9\n"
    "pattern 0 rows 4\n"
    "  channel lead\n"
    "    0 C-4 | 02 00\n"
    "    3 off | 02 FF\n";

// Returns a copy of kClean with the edits applied in the order given, each to the first match in
// the text as the earlier edits left it. So order matters: the Phrase cases first turn "3 off | 02
// FF" into "3 off | 02 FF .. ..", and a later edit finds that longer line to append the Phrase
// after it.
std::string edited(std::vector<std::pair<std::string, std::string>> edits) {
  std::string text = kClean;
  for (const auto& [from, to] : edits) {
    const size_t at = text.find(from);
    if (at == std::string::npos) {
      // ADD_FAILURE does not stop the caller, so a stale edit marks the test as failed while the
      // other edits still go in. Without it a change to kClean could leave a case testing the
      // unedited song.
      ADD_FAILURE() << "no '" << from << "' in the clean song";
      continue;
    }
    // Replaces one occurrence only; a pattern row or input line that appears twice keeps its
    // second copy.
    text.replace(at, from.size(), to);
  }
  return text;
}

// The number of the first line that contains `marker`.
int lineOf(const std::string& text, const std::string& marker) {
  // Matching is by plain substring and the first hit wins, which the cases rely on: "bus 8" finds
  // the lead's new busInput, as that channel stands before the master with its own bus 8.
  const size_t at = text.find(marker);
  // No source line has the number -1, so a marker missing from the text fails the line comparison
  // instead of matching by chance.
  if (at == std::string::npos) return -1;
  // Counts the newlines before the match and adds 1, as lines are numbered from 1. In kClean
  // "speed 4" has none before it and gives 1; "lanes 1" has five and gives 6.
  return 1 + int(std::count(text.begin(), text.begin() + long(at), '\n'));
}

std::vector<SongWarning> check(const std::string& text) {
  SongImage image;
  SourceMap map;
  const SourceParseResult r = parseSongSource(text, image, &map);
  // An EXPECT, since gtest's fatal ASSERT macros work only in functions that return void. After a
  // parse error the check still runs on the image as it stands, so read this failure first and the
  // warnings after it.
  EXPECT_TRUE(r.ok()) << r.line << ":" << r.column << ": " << r.message << "\n" << text;
  return checkSong(image, &map);
}

// The baseline of the cases below. They demand exactly one warning from an edited kClean, so a
// warning the unedited song already gave would upset their counts as well.
TEST(SongCheck, TheCleanSongHasNoWarning) {
  for (const SongWarning& w : check(kClean)) ADD_FAILURE() << w.line << ": " << w.message;
}

// Each case edits the clean song until it holds a single mistake, then pins the warning's kind,
// its source line and part of its text. Some mistakes need several edits: a case that adds a
// second lane also rewrites both pattern rows to carry a pair for it, so that the mistake under
// test stays the only one.
TEST(SongCheck, EachMistakeIsWarnedAtItsLine) {
  struct Case {
    const char* what;
    // Pairs of old and new text for edited(), applied in this order.
    std::vector<std::pair<std::string, std::string>> edits;
    WarningKind kind;
    const char* marker;  // the warning's line is the first line holding it
    // A part of the message that must appear word for word; the text around it may change without
    // breaking the case.
    const char* fragment;
  };
  // The numbers in the fragments follow from the edits. Speed counts Blocks per row, so speed 255
  // at 4 rows per beat makes a beat of 1020 Blocks; at about 3.4 ms each that is 3.47 s, and 60 /
  // 3.47 gives 17.29 BPM. A delay of 40000 on a line of 32768 wraps to 40000 - 32768 = 7232
  // samples. With delayTime 10000 the reach of 54100 means modDepth 255 adds 44100. Note A-9 lies
  // five octaves above 440 Hz: 440 x 32 = 14080 Hz. Three rows at 4 per beat are 0.75 beats.
  const Case cases[] = {
      {"a mod on a controller no lane drives",
       {{"    timeScale 32\n", "    timeScale 32\n    attack 5 mod 3 0..10\n"}},
       WarningKind::undrivenMod,
       "attack 5 mod 3",
       "attack is bound to ControllerId 3"},
      {"a device nothing reads",
       {{"  device freq voiceFrequency\n", "  device freq voiceFrequency\n  device hiss noise\n"}},
       WarningKind::unreadDevice,
       "device hiss",
       "nothing reads this noise"},
      {"a link into an input the type does not have",
       {{"    inputs freq\n", "    inputs freq - freq\n"}},
       WarningKind::unreadInput,
       "inputs freq - freq",
       "input 2 is linked to freq, but oscillator has only inputs 0..1"},
      {"a Phrase select of a Phrase the song does not have",
       {{"  lanes 1\n", "  lanes 1 none\n"},
        {"0 C-4 | 02 00\n", "0 C-4 | 02 00 0A 05\n"},
        {"3 off | 02 FF\n", "3 off | 02 FF .. ..\n"}},
       WarningKind::absentPhrase,
       "0A 05",
       "selects phrase 5, which the song does not have"},
      {"a Phrase with more columns than the channel has note columns",
       {{"  lanes 1\n", "  lanes 1 none\n"},
        {"0 C-4 | 02 00\n", "0 C-4 | 02 00 0A 00\n"},
        {"3 off | 02 FF\n", "3 off | 02 FF .. ..\n"},
        {"    3 off | 02 FF .. ..\n",
         "    3 off | 02 FF .. ..\nphrase 0 length 2 columns 2 stepsPerBeat 4\n  0 0:+0 0:+7\n"}},
       WarningKind::phraseBeyondNotes,
       "phrase 0",
       "Phrase column 1 never play"},
      {"a Phrase step beyond the held notes",
       {{"  lanes 1\n", "  lanes 1 none\n"},
        {"0 C-4 | 02 00\n", "0 C-4 | 02 00 0A 00\n"},
        {"3 off | 02 FF\n", "3 off | 02 FF .. ..\n"},
        {"    3 off | 02 FF .. ..\n",
         "    3 off | 02 FF .. ..\nphrase 0 length 2 columns 1 stepsPerBeat 4\n  0 0:+0\n"
         "  1 1:+12\n"}},
       WarningKind::phraseBeyondNotes,
       "1 1:+12",
       "plays held note 1, but channel lead holds"},
      {"a send to a bus nobody reads",
       {{"    inputs amp amp\n", "    inputs amp amp amp\n"}},
       WarningKind::unreadSend,
       "inputs amp amp amp",
       "goes to bus 0, which no busInput"},
      {"a busInput of a bus nothing is sent to",
       {{"    bus 9\n", "    bus 3\n"}},
       WarningKind::unfedBus,
       "bus 3",
       "reads bus 3, but no channel sends to it"},
      {"the channel input outside the MasterChannel",
       {{"  device freq voiceFrequency\n", "  device freq busInput\n    bus 8\n"}},
       WarningKind::unfedBus,
       "bus 8",
       "which only the MasterChannel has"},
      {"an order list entry naming a pattern that holds nothing",
       {{"order 0\n", "order 0 1\n"},
        {"    3 off | 02 FF\n", "    3 off | 02 FF\npattern 1 rows 4\n"}},
       WarningKind::emptyOrderPattern,
       "order 0 1",
       "plays pattern 1, which holds nothing"},
      {"a pattern the order list never plays",
       {{"order 0\n", "order 1\n"},
        {"    3 off | 02 FF\n",
         "    3 off | 02 FF\npattern 1 rows 4\n  channel lead\n    0 C-4 | 02 00\n"
         "    3 off | 02 FF\n"}},
       WarningKind::unplayedPattern,
       "pattern 0",
       "the order list never plays it"},
      {"a note column no pattern uses",
       {{"  lanes 1\n", "  noteColumns 2\n  lanes 1\n"},
        {"0 C-4 | 02 00\n", "0 C-4 ... | 02 00\n"},
        {"3 off | 02 FF\n", "3 off ... | 02 FF\n"}},
       WarningKind::unusedNoteColumn,
       "noteColumns 2",
       "note column 1 has no note"},
      {"a lane without points",
       {{"  lanes 1\n", "  lanes 1 2\n"},
        {"0 C-4 | 02 00\n", "0 C-4 | 02 00 .. ..\n"},
        {"3 off | 02 FF\n", "3 off | 02 FF 07 04\n"}},
       WarningKind::unmovedLane,
       "lanes 1 2",
       "has no automation point"},
      {"a lane whose points are all the same",
       {{"3 off | 02 FF\n", "3 off | 02 00\n"}},
       WarningKind::unmovedLane,
       "lanes 1",
       "never moves: every point is 0"},
      {"a lane whose controller no parameter is bound to",
       {{"    sustain 60 mod 1 0..100\n", "    sustain 60\n"}},
       WarningKind::lanePointsUnbound,
       "lanes 1",
       "to which no parameter of the channel is bound"},
      {"a channel volume of 0",
       {{"  lanes 1\n", "  lanes 1\n  volume 0\n"}},
       WarningKind::silentChannel,
       "volume 0",
       "volume 0: the channel adds nothing to the mix"},
      {"the MasterChannel at volume 0",
       {{"channel master\n", "channel master\n  volume 0\n"}},
       WarningKind::silentChannel,
       "volume 0",
       "the whole song is silent"},
      {"speed 0",
       {{"speed 4\n", "speed 0\n"}},
       WarningKind::tempo,
       "speed 0",
       "speed 0 plays as speed 1: every row lasts one Block (3.4 ms), and a pass of the order "
       "list takes 4 Blocks"},
      {"rowsPerBeat 0",
       {{"rowsPerBeat 4\n", "rowsPerBeat 0\n"}},
       WarningKind::tempo,
       "rowsPerBeat 0",
       "rowsPerBeat 0 gives no tempo"},
      {"a tempo below 20 BPM",
       {{"speed 4\n", "speed 255\n"}},
       WarningKind::tempo,
       "speed 255",
       "speed 255 at 4 rows per beat is 17.29 BPM, a beat of 3.5 s; the tempo device reads 17"},
      {"a speed command of 0",
       {{"  lanes 1\n", "  lanes 1 none\n"},
        {"0 C-4 | 02 00\n", "0 C-4 | 02 00 07 00\n"},
        {"3 off | 02 FF\n", "3 off | 02 FF .. ..\n"}},
       WarningKind::tempo,
       "07 00",
       "speed command 07 00 plays as speed 1"},
      {"a pattern a row short of whole beats",
       {{"order 0\n", "order 0 1 2\n"},
        {"    3 off | 02 FF\n",
         "    3 off | 02 FF\npattern 1 rows 4\n  channel lead\n    0 C-4 | 02 00\n"
         "    3 off | 02 FF\npattern 2 rows 3\n  channel lead\n    0 C-4 | 02 00\n"
         "    2 off | 02 FF\n"}},
       WarningKind::partialBeat,
       "pattern 2 rows 3",
       "has 3 rows, 0.75 beats at 4 rows per beat, while the other 2 patterns played are whole "
       "beats: what follows it starts 3 rows off the beat"},
      {"a Phrase that never steps",
       {{"  lanes 1\n", "  lanes 1 none\n"},
        {"0 C-4 | 02 00\n", "0 C-4 | 02 00 0A 00\n"},
        {"3 off | 02 FF\n", "3 off | 02 FF .. ..\n"},
        {"    3 off | 02 FF .. ..\n",
         "    3 off | 02 FF .. ..\nphrase 0 length 2 columns 1 stepsPerBeat 0\n  0 0:+0\n"}},
       WarningKind::tempo,
       "phrase 0",
       "has stepsPerBeat 0, so it never steps: channel lead, which selects it, strikes no voice"},
      {"a Phrase never selected",
       {{"    3 off | 02 FF\n",
         "    3 off | 02 FF\nphrase 0 length 2 columns 1 stepsPerBeat 4\n  0 0:+0\n"}},
       WarningKind::unselectedPhrase,
       "phrase 0",
       "is never selected (no command 0A 00 in a pattern the order list plays)"},
      // The trap: a one-column Phrase on a three-column channel strikes voices 1 and 2 with held
      // note 0 on every step; they sound once 0A FF ends the Phrase.
      {"a Phrase with fewer columns than the channel's note columns",
       {{"  lanes 1\n", "  noteColumns 3\n  lanes 1 none\n"},
        {"0 C-4 | 02 00\n", "0 C-4 E-4 G-4 | 02 00 0A 00\n"},
        {"3 off | 02 FF\n", "3 off off off | 02 FF 0A FF\n"},
        {"    3 off off off | 02 FF 0A FF\n",
         "    3 off off off | 02 FF 0A FF\nphrase 0 length 2 columns 1 stepsPerBeat 4\n"
         "  0 0:+0\n  1 0:+12\n"}},
       WarningKind::phraseFewerColumns,
       "0A 00",
       "which has 1 column while the channel has 3 note columns: every step also strikes voices "
       "1..2 with held note 0 (the columns it lacks read as 0:+0); they are silent while the "
       "Phrase is selected and sound, held, once it is deselected or a wider one selected (0A FF "
       "at pattern 0 row 3)"},
      {"a note above 12 kHz",
       {{"0 C-4 | 02 00\n", "0 A-9 | 02 00\n"}},
       WarningKind::noteOutOfRange,
       "0 A-9",
       "note A-9 is 14080 Hz, above 12 kHz on oscillator osc"},
      {"a note below 20 Hz",
       {{"0 C-4 | 02 00\n", "0 C-0 | 02 00\n"}},
       WarningKind::noteOutOfRange,
       "0 C-0",
       "note C-0 is 16.4 Hz, below 20 Hz on oscillator osc"},
      {"an envelope with times and no timeScale",
       {{"    timeScale 32\n", "    attack 10\n    release 20\n"}},
       WarningKind::envelopeTimes,
       "device env",
       "timeScale is 0, so attack 10, release 20 last no time"},
      {"a delay longer than its line",
       {{"    inputs osc env\n", "    inputs dly env\n"},
        {"  device freq voiceFrequency\n",
         "  device freq voiceFrequency\n  device dly delay\n    delayTime 40000!\n"
         "    inputs osc\n"}},
       WarningKind::delayWraps,
       "delayTime 40000!",
       "the delay reaches 40000 samples, beyond the line's 32768: it wraps and echoes after 7232 "
       "samples instead"},
      {"a modulated delay that reaches beyond its line",
       {{"    inputs osc env\n", "    inputs dly env\n"},
        {"  device freq voiceFrequency\n",
         "  device freq voiceFrequency\n  device dly delay\n    delayTime 10000\n"
         "    modDepth 255\n    inputs osc freq\n"}},
       WarningKind::delayWraps,
       "delayTime 10000",
       "the delay reaches 54100 samples (delayTime plus modDepth at input 1 = 1.0)"},
      {"a loop of links without a delay",
       {{"    inputs osc env\n", "    inputs mix env\n"},
        {"  device freq voiceFrequency\n",
         "  device freq voiceFrequency\n  device mix mixer\n    inputs osc amp\n"}},
       WarningKind::feedbackLoop,
       "inputs osc amp",
       "the links amp -> mix -> amp form a loop without a delay: mix reads amp while it is being "
       "computed"},
  };
  for (const Case& c : cases) {
    // Adds the case's description to failures raised inside this iteration, which would otherwise
    // all point at the same few lines.
    SCOPED_TRACE(c.what);
    // Kept in a variable because the expected line must be looked up in the edited text: the edits
    // insert lines, so positions in kClean would be off.
    const std::string text = edited(c.edits);
    const std::vector<SongWarning> warnings = check(text);
    // Exactly one, so a mistake must not set off a second warning of another kind. The assertion
    // is fatal because warnings[0] is read next; it ends the whole test, and the cases after a
    // failing one do not run.
    ASSERT_EQ(warnings.size(), 1u) << text;
    const SongWarning& w = warnings[0];
    EXPECT_EQ(w.kind, c.kind) << w.message;
    EXPECT_EQ(w.line, lineOf(text, c.marker)) << w.message << "\n" << text;
    EXPECT_NE(w.message.find(c.fragment), std::string::npos) << w.message;
    // A message has to stay on one line.
    EXPECT_EQ(w.message.find('\n'), std::string::npos);
  }
}

// What a musician writes on purpose is not warned about: a loop through a delay (an echo fed
// back), odd pattern lengths in a song made of them, a Phrase as wide as its channel.
TEST(SongCheck, MeantValuesAreNotWarned) {
  // Each song sits next to a case that is warned about. In the first, amp, mix and echo form a
  // loop like the one in feedbackLoop, but echo is a delay. In the second, the patterns have 3 and
  // 5 rows, 0.75 and 1.25 beats, so there are no whole-beat patterns for an odd one to stand out
  // from. In the third, the one-column Phrase matches the channel's single note column and is
  // ended by 0A FF at row 3.
  const std::vector<std::vector<std::pair<std::string, std::string>>> songs = {
      {{"    inputs osc env\n", "    inputs mix env\n"},
       {"  device freq voiceFrequency\n",
        "  device freq voiceFrequency\n  device mix mixer\n    inputs osc echo\n"
        "  device echo delay\n    delayTime 4410\n    inputs amp\n"}},
      {{"order 0\n", "order 0 1\n"},
       {"pattern 0 rows 4\n", "pattern 0 rows 3\n"},
       {"    3 off | 02 FF\n",
        "    2 off | 02 FF\npattern 1 rows 5\n  channel lead\n    0 C-4 | 02 00\n"
        "    3 off | 02 FF\n"}},
      {{"  lanes 1\n", "  lanes 1 none\n"},
       {"0 C-4 | 02 00\n", "0 C-4 | 02 00 0A 00\n"},
       {"3 off | 02 FF\n", "3 off | 02 FF 0A FF\n"},
       {"    3 off | 02 FF 0A FF\n",
        "    3 off | 02 FF 0A FF\nphrase 0 length 2 columns 1 stepsPerBeat 4\n  0 0:+0\n"}},
  };
  for (const auto& edits : songs) {
    const std::string text = edited(edits);
    // Checks for silence of every kind, not just the kind the song resembles; a single warning
    // fails the test.
    for (const SongWarning& w : check(text))
      ADD_FAILURE() << w.line << ": " << w.message << "\n" << text;
  }
}

// The trap the check warns of sounds as the warning says: a one-column Phrase on a three-column
// channel is heard as written while it is selected, and once 0A FF ends it, voices 1 and 2 sound
// held note 0, which a Phrase whose other columns rest leaves silent.
TEST(SongCheck, TheNarrowPhraseSoundsAsWarned) {
  // Builds the same song around either Phrase, so any difference in sound comes from the Phrase
  // alone. The pattern strikes C-4 in note column 0 and leaves columns 1 and 2 empty; row 0
  // selects Phrase 0 and row 4 ends it. The Phrase text goes last, after the pattern.
  const auto song = [](const std::string& phrase) {
    return "speed 4\nrowsPerBeat 4\nmaster master\norder 0\n"
           "channel lead\n  noteColumns 3\n  lanes none\n"
           "  device out output\n    inputs amp amp\n  device amp multiplier\n"
           "    inputs osc env\n  device osc oscillator\n    inputs freq\n"
           "  device env envelope\n    sustain 100\n    timeScale 32\n"
           "  device freq voiceFrequency\n"
           "channel master\n  device out output\n    inputs left right\n"
           "  device left busInput\n    bus 8\n  device right busInput\n    bus 9\n"
           "pattern 0 rows 8\n  channel lead\n    0 C-4 ... ... | 0A 00\n"
           "    4 ... ... ... | 0A FF\n" +
           phrase;
  };
  // One column on a three-column channel: the trap itself.
  const std::string narrow =
      song("phrase 0 length 2 columns 1 stepsPerBeat 4\n  0 0:+0\n  1 0:+12\n");
  // The control. It plays the same steps in column 0 and spells out rests for the two columns the
  // narrow Phrase lacks.
  const std::string resting =
      song("phrase 0 length 2 columns 3 stepsPerBeat 4\n  0 0:+0 rest rest\n  1 0:+12 rest rest\n");
  const std::vector<SongWarning> warnings = check(narrow);
  ASSERT_EQ(warnings.size(), 1u);  // voices 1 and 2 are heard: not a note column without notes
  EXPECT_EQ(warnings[0].kind, WarningKind::phraseFewerColumns);
  // With all three columns present the warning goes away, even though columns 1 and 2 hold nothing
  // but rests.
  EXPECT_TRUE(check(resting).empty());
  // Plays a source text from parse to samples. Each call builds its own Engine, so nothing carries
  // over from the first render to the second. No SourceMap is needed, as only the sound is
  // compared.
  const auto render = [](const std::string& text) {
    SongImage image;
    EXPECT_TRUE(parseSongSource(text, image).ok());
    // Runs before the Engine is constructed; keep that order.
    test::ensureEngineReady();
    Engine engine;
    {
      // The inner braces limit this object to the load, so its lifetime is over before any Block
      // is rendered.
      test::ScopedRounding loading(FE_TOWARDZERO);
      EXPECT_TRUE(engine.load(writeSongImage(image)).ok());
    }
    // The pattern's 8 rows at speed 4 take 8 x 4 = 32 Blocks, so this is one full pass: four rows
    // with the Phrase selected and four after it ends.
    return test::renderBlocks(engine, 32);
  };
  const std::vector<float> a = render(narrow), b = render(resting);
  // Fatal, because the loop below indexes both vectors by the size of the first.
  ASSERT_EQ(a.size(), b.size());
  // Row 4, the deselect, starts at Block 16; the master hears a Block later.
  const size_t deselect = 17 * kStereoBlock;
  // Two different measures: before is the largest difference between single samples, while the
  // other two are sums of squares, the energy of each render after the deselect.
  double before = 0, afterNarrow = 0, afterResting = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    if (i < deselect) {
      before = std::max(before, std::fabs(double(a[i]) - double(b[i])));
    } else {
      afterNarrow += double(a[i]) * a[i];
      afterResting += double(b[i]) * b[i];
    }
  }
  // While the Phrase is selected the two renders must agree sample for sample, within a tiny
  // tolerance: the extra voices are not heard yet.
  EXPECT_LT(before, 1e-6);
  // Guards the ratio below. If the resting render were silent, 4 x 0 would be 0 and the slightest
  // sound in the narrow one would pass.
  EXPECT_GT(afterResting, 0.0);
  // Energy grows with the square of amplitude: three equal voices exactly in step would give 3 x 3
  // = 9 times that of one. The bound of 4, twice the amplitude, leaves room for voices that are
  // not fully in step.
  EXPECT_GT(afterNarrow, 4.0 * afterResting);  // three voices where one was meant
}

// Covers checkSong without a SourceMap, when a warning cannot point into a source text and has to
// say where it is by other means.
TEST(SongCheck, AnImageIsNamedByChannelAndDevice) {
  SongImage image;
  ASSERT_TRUE(parseSongSource(edited({{"  device freq voiceFrequency\n",
                                       "  device freq voiceFrequency\n  device hiss noise\n"}}),
                              image)
                  .ok());
  const std::vector<SongWarning> warnings = checkSong(image);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].line, 0);
  // The name hiss is not used here: the device is named by its type and its place in the channel.
  // Out, amp, osc, env and freq take 0 to 4, so the added noise is 5. The lead is the first
  // channel, hence channel 0.
  EXPECT_EQ(warnings[0].where, "channel 0, device noise5");
}

}  // namespace
}  // namespace fg
