// The song clock, pattern events, lanes and Phrases, seen through the song state and through
// small Patches made of the signal utilities.

#include <gtest/gtest.h>

#include <cmath>

#include "engine/devices/mixer.h"
#include "engine/devices/output_pair.h"
#include "engine/graph/constant_signals.h"
#include "engine/graph/evaluate.h"
#include "engine/sequencer/pattern_events.h"
#include "engine/sequencer/song_clock.h"
#include "support/song_builder.h"

namespace fg {
namespace {

using test::loadForTest;
using test::renderBlocks;
using test::SongBuilder;

// A channel whose output device plays the voice's frequency on the left (522 -> 512).
void frequencyPatch(SongBuilder& s, int ch) {
  // The output is added first, so it is device 0, and the frequency device follows as device 1.
  // Its right input stays unlinked, which lets a caller check that an open input plays 0.
  auto p = s.patch(ch);
  const int out = p.add(512);
  const int freq = p.add(522);
  p.link(out, outputPair::kLeftIn, freq);
}

// No single truncated division passes all three cases. With one constant N divided by speed *
// rowsPerBeat, tempo 125 at 35 * 4 needs N below 17640, while tempo 210 at 21 * 4 needs N of at
// least 17640. A rewrite that merges the steps of the tempo formula therefore fails here.
TEST(SongClock, TempoTruncatesEachIntermediateResult) {
  struct Case {
    int speed, rowsPerBeat, tempo;
  };
  for (const Case c : {Case{50, 2, 176}, Case{35, 4, 125}, Case{21, 4, 210}}) {
    SongBuilder s(c.speed, c.rowsPerBeat, 1, 0);
    s.order({0}).channel(0, 1, {}).patternLength(0, 4);
    auto song = loadForTest(s.image());
    EXPECT_EQ(song->channels[0].patch.tempo, c.tempo) << c.speed << "/" << c.rowsPerBeat;
  }
}

// Zero rows per beat leaves the tempo without a finite value. INT32_MIN is what the x86
// float-to-int conversion returns when no int can hold the result, and the song has to load with
// it rather than be refused.
TEST(SongClock, TempoWithoutRowsPerBeatIsTheIndefiniteInteger) {
  SongBuilder s(50, 0, 1, 0);
  s.order({0}).channel(0, 1, {}).patternLength(0, 4);
  auto song = loadForTest(s.image());
  EXPECT_EQ(song->channels[0].patch.tempo, INT32_MIN);
}

// The clock shows the position of the next Block to play, not of the last one played. Pattern 0
// lasts 64 rows * 50 ticks = 3200 Blocks, so after 3199 of them it stands at row 63, tick 49 (63 *
// 50 + 49).
TEST(SongClock, AdvancesThroughRowsPatternsAndWraps) {
  SongBuilder s(50, 2, 1, 0);
  s.order({0, 1}).channel(0, 1, {}).patternLength(0, 64).patternLength(1, 2);
  auto song = loadForTest(s.image());
  renderBlocks(song, 3199);
  EXPECT_EQ(song->clock.orderPosition, 0);
  EXPECT_EQ(song->clock.row, 63);
  EXPECT_EQ(song->clock.tick, 49);
  renderBlocks(song, 1);  // Block 3200 ends the pattern: Block 3201 plays order position 1
  EXPECT_EQ(song->clock.orderPosition, 1);
  EXPECT_EQ(song->clock.row, 0);
  EXPECT_EQ(song->clock.tick, 0);
  renderBlocks(song, 100);  // the two rows of pattern 1, then the wrap
  EXPECT_EQ(song->clock.orderPosition, 0);
  EXPECT_EQ(song->clock.row, 0);
  EXPECT_EQ(song->clock.tick, 0);
}

// Command 7 sets the speed, and it has to be applied before the clock decides whether the row is
// over. Row 0 drops from 50 Blocks to 1; row 1 then sets 50 again, so after its first Block the
// clock is still on row 1, at tick 1.
TEST(SongClock, SpeedCommandShortensItsOwnRow) {
  SongBuilder s(50, 2, 1, 0);
  s.order({0}).channel(0, 1, {255}).patternLength(0, 3);
  s.command(0, 0, 0, 0, 7, 1).command(0, 0, 0, 1, 7, 50);
  auto song = loadForTest(s.image());
  renderBlocks(song, 1);
  EXPECT_EQ(song->speed, 1);
  EXPECT_EQ(song->clock.row, 1);  // one Block long
  renderBlocks(song, 1);
  EXPECT_EQ(song->speed, 50);
  EXPECT_EQ(song->clock.row, 1);
  EXPECT_EQ(song->clock.tick, 1);
}

// A row needs at least one Block even at speed 0, so two Blocks advance exactly two rows.
TEST(SongClock, SpeedZeroCountsAsOne) {
  SongBuilder s(0, 2, 1, 0);
  s.order({0}).channel(0, 1, {}).patternLength(0, 3);
  auto song = loadForTest(s.image());
  renderBlocks(song, 2);
  EXPECT_EQ(song->clock.row, 2);
}

// The order list is left out on purpose: the song then still has one pattern, and its note must
// sound. A Block is 300 interleaved floats, so out[300] is the first left sample of Block 2, where
// the master passes on what channel 0 played in Block 1.
TEST(SongClock, EmptyOrderListPlaysPatternZero) {
  SongBuilder s(2, 2, 2, 1);
  s.channel(0, 1, {255}).channel(1, 1, {});
  s.patternLength(0, 2).note(0, 0, 0, 0, 58);
  frequencyPatch(s, 0);
  test::passThroughMaster(s, 1);
  auto song = loadForTest(s.image());
  EXPECT_EQ(song->patternCount, 1);
  const auto out = renderBlocks(song, 2);
  EXPECT_EQ(out[300], 440.0f * song->channels[0].volume * song->channels[1].volume);
}

// Note 58 is 440 Hz and 12 notes make an octave, so 70 doubles it and 46 halves it. Note 49 lies
// nine semitones lower: 440 * 2^(-9/12) is about 261.6255653, and the expected value is the float
// just below that, not the nearest one. The exact comparison thus also pins how the frequency is
// rounded.
TEST(Notes, FrequencyTable) {
  struct Case {
    int note;
    float hz;
  };
  SongBuilder s(50, 2, 1, 0);
  s.order({0}).channel(0, 1, {}).patternLength(0, 1);
  auto song = loadForTest(s.image());
  for (const Case c :
       {Case{58, 440.0f}, Case{70, 880.0f}, Case{46, 220.0f}, Case{49, 261.62554931640625f}}) {
    playNote(*song, 0, 0, c.note);
    EXPECT_EQ(song->channels[0].patch.frequency[0], c.hz) << c.note;
  }
}

// Channel 0 plays its voice frequency; the master passes it on one Block later.
TEST(Notes, ChannelReachesTheOutputOneBlockLater) {
  SongBuilder s(4, 2, 2, 1);
  s.order({0}).channel(0, 1, {}).channel(1, 1, {}).patternLength(0, 4);
  s.note(0, 0, 0, 0, 58).note(0, 0, 0, 1, 127).note(0, 0, 0, 2, 70);
  frequencyPatch(s, 0);
  test::passThroughMaster(s, 1);
  auto song = loadForTest(s.image());
  // Both volumes apply in turn, the playing channel's and then the master's.
  const float gain = song->channels[0].volume * song->channels[1].volume;
  const auto out = renderBlocks(song, 13);
  // Blocks are counted from 1 here, so left(2) reads out[300]. At speed 4 the rows cover Blocks
  // 1..4, 5..8 and 9..12.
  auto left = [&](int block) { return out[size_t(block - 1) * 300]; };
  EXPECT_EQ(left(1), 0.0f);  // MasterInput is silent in the first Block
  EXPECT_EQ(left(2), 440.0f * gain);
  // Block 5 already belongs to the cut's row, but the master is still passing on Block 4.
  EXPECT_EQ(left(5), 440.0f * gain);
  EXPECT_EQ(left(6), 0.0f);  // the cut of row 1 (Blocks 5..8) mutes the channel
  EXPECT_EQ(left(9), 0.0f);
  EXPECT_EQ(left(10), 880.0f * gain);         // the note of row 2 lifts it
  EXPECT_EQ(out[size_t(9) * 300 + 1], 0.0f);  // the right input was unlinked
}

// The three parts set up the voice flags by hand and ask buildVoiceContext which gate the devices
// of that voice would see. Its last argument is the voice, here the same as the note column.
TEST(Notes, GatesOfTheFirstBlockAndOfARestrike) {
  SongBuilder s(4, 2, 1, 0);
  s.order({0}).channel(0, 2, {}).patternLength(0, 2);
  s.note(0, 0, 0, 0, 58).note(0, 0, 1, 1, 60).note(0, 0, 0, 1, 97);
  auto song = loadForTest(s.image());
  Patch& patch = song->channels[0].patch;
  // releaseAll at start-up leaves gateDropped set, so the first note retriggers.
  applyRowEvents(*song, 0, 0.0f);
  VoiceContext context;
  buildVoiceContext(patch, context, 0);
  EXPECT_EQ(context.gate, RetriggerGate);
  // Struck again while held.
  std::fill(std::begin(patch.gateDropped), std::end(patch.gateDropped), 0);
  // The gate is still on from the row's note and gateDropped was just cleared, so the strike
  // itself has to bring about the retrigger.
  noteOn(patch, 0, 440.0f);
  buildVoiceContext(patch, context, 0);
  EXPECT_EQ(context.gate, RetriggerGate);
  // Struck and released within one Block.
  std::fill(std::begin(patch.gateDropped), std::end(patch.gateDropped), 0);
  std::fill(std::begin(patch.noteStarted), std::end(patch.noteStarted), 0);
  noteOn(patch, 1, 440.0f);
  // Clearing the gate directly leaves a voice that was started but is no longer held. It gets a
  // pulse, so a note shorter than one Block is not lost.
  patch.gateOn[1] = 0;
  buildVoiceContext(patch, context, 1);
  EXPECT_EQ(context.gate, PulseGate);
}

// At speed 3, row 0 covers Blocks 1 to 3. Because row 1 has a note in the same column, the voice
// is let go in Block 3, one Block ahead, and gateDropped then makes the new note retrigger instead
// of running on from the old one.
TEST(Notes, EarlyReleaseBeforeTheNextRowsCell) {
  SongBuilder s(3, 2, 1, 0);
  s.order({0}).channel(0, 1, {}).patternLength(0, 2);
  s.note(0, 0, 0, 0, 58).note(0, 0, 0, 1, 60);
  auto song = loadForTest(s.image());
  Patch& patch = song->channels[0].patch;
  renderBlocks(song, 2);
  EXPECT_EQ(patch.gateOn[0], 1);
  renderBlocks(song, 1);  // the row's last Block: released ahead of row 1's note
  EXPECT_EQ(patch.gateOn[0], 0);
  EXPECT_EQ(patch.gateDropped[0], 1);
}

// Note 97 closes the gate of its own column but does not forget the note. The held list still has
// the notes in column order, closed by -1, and the note indices of Phrase steps refer to that
// list.
TEST(Notes, NoteOffKeepsTheHeldNote) {
  SongBuilder s(1, 2, 1, 0);
  s.order({0}).channel(0, 2, {}).patternLength(0, 2);
  s.note(0, 0, 0, 0, 58).note(0, 0, 1, 0, 61).note(0, 0, 0, 1, 97);
  auto song = loadForTest(s.image());
  renderBlocks(song, 2);
  const Channel& c = song->channels[0];
  EXPECT_EQ(c.patch.gateOn[0], 0);
  EXPECT_EQ(c.heldNote[0], 58);
  EXPECT_EQ(c.heldNoteList[0], 58);
  EXPECT_EQ(c.heldNoteList[1], 61);
  EXPECT_EQ(c.heldNoteList[2], -1);
}

// Command 10 selects a Phrase. Both lanes have controller 255, so their cells are read as
// commands, and row 2 uses the second lane to show that it counts too. Row 1 has no note, yet the
// mute from row 0 is gone after it.
TEST(Commands, PhraseSelectAndMute) {
  SongBuilder s(1, 2, 1, 0);
  s.order({0}).channel(0, 1, {255, 255}).patternLength(0, 5);
  s.phrase(4, {{{0, 0, 0}}});
  s.note(0, 0, 0, 0, 127).command(0, 0, 0, 0, 9, 0);  // a cut with a command: still muted
  s.command(0, 0, 0, 1, 10, 0);                       // select Phrase 0
  s.command(0, 0, 1, 2, 10, 32);                      // 32 keeps the selection
  s.command(0, 0, 0, 3, 10, 200);                     // so does 200
  s.command(0, 0, 0, 4, 10, 255);                     // none
  auto song = loadForTest(s.image());
  const Channel& c = song->channels[0];
  renderBlocks(song, 1);
  EXPECT_EQ(c.muted, 1);
  renderBlocks(song, 1);
  EXPECT_EQ(c.muted, 0);
  EXPECT_EQ(c.phrase, 0);
  renderBlocks(song, 2);
  EXPECT_EQ(c.phrase, 0);
  renderBlocks(song, 1);
  EXPECT_EQ(c.phrase, -1);
}

// A song with a single automation point of value 255 at the given row. Lane 0 drives controller 5,
// so the cell's command byte is the curve number. The patch binds the mixer's gain0 to the same
// controller, over 0 to 64.
class Lanes : public ::testing::Test {
 protected:
  test::LoadedSong songWithPoint(int pointRow, int curve) {
    SongBuilder s(50, 2, 1, 0);
    s.order({0}).channel(0, 1, {5}).patternLength(0, 8);
    s.command(0, 0, 0, pointRow, uint8_t(curve), 255);
    auto p = s.patch(0);
    const int out = p.add(512);
    const int mixer = p.add(540);
    p.bind(mixer, "gain0", 5, 0, 64).link(out, outputPair::kLeftIn, mixer);
    return loadForTest(s.image());
  }
};

// With the point at row 4, the lane runs from 0 at row 0 to 255, and row 2 is half way. Curve 2 is
// linear (255 * 0.5), curve 3 squares the fraction (255 * 0.25) and curve 4 takes its root. Curves
// 1 and 5 hold the old value until the point's row.
TEST_F(Lanes, CurvesBetweenPoints) {
  struct Case {
    int curve;
    double atRow2;
  };
  for (const Case c : {Case{2, 127.5}, Case{3, 63.75}, Case{4, 255.0 * std::sqrt(0.5)},
                       Case{1, 0.0}, Case{5, 0.0}}) {
    auto song = songWithPoint(4, c.curve);
    EXPECT_DOUBLE_EQ(evaluateLane(*song, 2.0f, 0, 0), c.atRow2) << c.curve;
    EXPECT_EQ(evaluateLane(*song, 4.0f, 0, 0), 255.0);  // the point's row starts the next segment
    EXPECT_EQ(evaluateLane(*song, 7.5f, 0, 0), 255.0);
  }
}

TEST_F(Lanes, DriveTheBoundParameterEveryBlock) {
  auto song = songWithPoint(4, 2);
  Device& mixer = *song->channels[0].patch.devices[1];
  renderBlocks(song, 100);  // rows 0 and 1
  renderBlocks(song, 1);    // first Block of row 2: x = 2
  EXPECT_EQ(mixer.param(mixer::kGain0), 0.5f);
  // These 25 Blocks are half of a 50-Block row. The fraction is 159.375 / 255 = 0.625, giving 40
  // of 64. The expected value repeats the multiplication by 1/255 and each rounding to float,
  // since the comparison is exact.
  renderBlocks(song, 25);  // x = 2.5: 2.5 / 4 of the way
  EXPECT_EQ(mixer.param(mixer::kGain0),
            float(float(float(255 * 2.5 / 4 * 0.00392156862745098) * 64) / 64));
}

// There is no segment from 0 ahead of a point at row 0: the lane has the point's value at once and
// keeps it.
TEST_F(Lanes, PointAtRowZeroStartsAtItsValue) {
  auto song = songWithPoint(0, 2);
  EXPECT_EQ(evaluateLane(*song, 0.0f, 0, 0), 255.0);
  EXPECT_EQ(evaluateLane(*song, 3.0f, 0, 0), 255.0);
}

// A one-column Phrase whose every step strikes; the steps of a Block show in phraseStep.
test::LoadedSong phraseSong(int speed, int stepsPerBeat) {
  // Command 10 selects Phrase 0 in the same row as the note. A step lasts speed * 2 / stepsPerBeat
  // Blocks, as there are two rows per beat.
  SongBuilder s(speed, 2, 1, 0);
  s.order({0}).channel(0, 1, {255}).patternLength(0, 64);
  std::vector<ImagePhraseStep> steps(255, ImagePhraseStep{0, 0, 0});
  s.phrase(stepsPerBeat, {steps});
  s.command(0, 0, 0, 0, 10, 0).note(0, 0, 0, 0, 58);
  return loadForTest(s.image());
}

// Step k is struck in the Block that contains the time k * 6.25. Steps 1 to 5 fall at 6.25, 12.5,
// 18.75, 25 and 31.25, hence in Blocks 7, 13, 19, 26 and 32. The fraction has to be carried along:
// a length rounded to 6 would drift.
TEST(Phrases, StepTimingAtAFractionalStepLength) {
  auto song = phraseSong(50, 16);  // L = 6.25 Blocks
  std::vector<int> stepBlocks;
  for (int block = 1; block <= 32; ++block) {
    renderBlocks(song, 1);
    if (song->channels[0].patch.noteStarted[0]) stepBlocks.push_back(block);
  }
  EXPECT_EQ(stepBlocks, (std::vector<int>{1, 7, 13, 19, 26, 32}));
}

// Steps fall at multiples of 0.625: 0 and 0.625 in the first Block, 1.25 and 1.875 in the second,
// 2.5 alone in the third. The eight Blocks play 13 of the 255 steps, so phraseStep does not wrap
// and the differences count the steps.
TEST(Phrases, SeveralStepsPerBlock) {
  auto song = phraseSong(5, 16);  // L = 0.625 Blocks
  std::vector<int> perBlock;
  int last = 0;
  for (int block = 0; block < 8; ++block) {
    renderBlocks(song, 1);
    perBlock.push_back(song->channels[0].phraseStep - last);
    last = song->channels[0].phraseStep;
  }
  EXPECT_EQ(perBlock, (std::vector<int>{2, 2, 1, 2, 1, 2, 2, 1}));
}

// A step holds a held-note index, semitones and octaves. Speed 1 with two steps per beat gives one
// step per Block, so each render below plays the next one. Both +12 semitones and +1 octave take
// note 58 from 440 to 880 Hz.
TEST(Phrases, StepsRestsReleasesAndMissingNotes) {
  SongBuilder s(1, 2, 1, 0);
  s.order({0}).channel(0, 1, {255}).patternLength(0, 8);
  // Steps: strike +12, rest, release, index 2 of a one-note list, strike octave up.
  s.phrase(2, {{{0, 12, 0}, {0, -127, 0}, {0, 97, 0}, {2, 0, 0}, {0, 0, 1}}});
  s.command(0, 0, 0, 0, 10, 0).note(0, 0, 0, 0, 58);
  auto song = loadForTest(s.image());
  const Patch& patch = song->channels[0].patch;
  renderBlocks(song, 1);
  EXPECT_EQ(patch.frequency[0], 880.0f);
  EXPECT_EQ(patch.gateOn[0], 1);
  renderBlocks(song, 1);  // rest
  EXPECT_EQ(patch.gateOn[0], 1);
  EXPECT_EQ(patch.noteStarted[0], 0);
  renderBlocks(song, 1);  // release
  EXPECT_EQ(patch.gateOn[0], 0);
  renderBlocks(song, 1);  // no held note at index 2
  EXPECT_EQ(patch.gateOn[0], 0);
  renderBlocks(song, 1);
  EXPECT_EQ(patch.frequency[0], 880.0f);
  EXPECT_EQ(patch.gateOn[0], 1);
}

// The note off in row 3 stops the Phrase and also sends it back to step 0, so it does not resume
// in the middle.
TEST(Phrases, NoteOffStopsTheSteps) {
  SongBuilder s(1, 2, 1, 0);
  s.order({0}).channel(0, 1, {255}).patternLength(0, 8);
  std::vector<ImagePhraseStep> steps(8, ImagePhraseStep{0, 0, 0});
  s.phrase(2, {steps});
  s.command(0, 0, 0, 0, 10, 0).note(0, 0, 0, 0, 58).note(0, 0, 0, 3, 97);
  auto song = loadForTest(s.image());
  renderBlocks(song, 3);
  EXPECT_EQ(song->channels[0].phraseStep, 3);
  renderBlocks(song, 1);
  EXPECT_EQ(song->channels[0].phraseActive, 0);
  EXPECT_EQ(song->channels[0].phraseStep, 0);
}

// While a Phrase is selected, the steps strike the voice and the row's note merely feeds the held
// list. A Phrase that cannot step therefore leaves the frequency at 0, not at 440. Zero steps per
// beat gives no usable step length, and a Phrase of length 0 has no step to play.
TEST(Phrases, DegenerateStepRatesNeverStep) {
  for (int stepsPerBeat : {0}) {
    auto song = phraseSong(50, stepsPerBeat);
    renderBlocks(song, 60);
    EXPECT_EQ(song->channels[0].patch.frequency[0], 0.0f);
  }
  SongBuilder s(1, 2, 1, 0);
  s.order({0}).channel(0, 1, {255}).patternLength(0, 8);
  s.phrase(2, {{}});  // length 0
  s.command(0, 0, 0, 0, 10, 0).note(0, 0, 0, 0, 58);
  auto song = loadForTest(s.image());
  renderBlocks(song, 5);
  EXPECT_EQ(song->channels[0].patch.frequency[0], 0.0f);
}

}  // namespace
}  // namespace fg
