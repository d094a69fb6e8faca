/*
 * Applies one song row to the channels. In a row's first Block the speed commands go first, as the
 * whole song shares them; then each channel takes its lanes, its other commands and its notes.
 * Later Blocks of the row only read the lanes, from a table that buildLaneTable must have filled.
 * Without a Phrase a note strikes its voice at once; with one it only enters the held-note list
 * the Phrase plays from.
 */
#include "engine/sequencer/pattern_events.h"

#include <algorithm>
#include <cmath>

#include "engine/graph/evaluate.h"

namespace fg {
namespace {

constexpr double kOneOver255 = 0.00392156862745098;  // 1/255 in double precision
constexpr float kOneTwelfth = 0.0833333358f;         // 1/12 in single precision

constexpr uint8_t kNoLane = 255;

// A command cell of the channel. A speed command changes the song's speed, which
// applySpeedCommands does for the whole row before the channels' rows are applied.
void applyCommand(Channel& c, CommandCell cell) {
  // Leaving here first keeps a cut in force through empty cells.
  if (cell.command == kCommandNone) return;
  // Every command, automation points included, lifts a cut.
  c.muted = 0;
  if (cell.command == kCommandPhrase) {
    if (cell.value <= 31)
      c.phrase = cell.value;
    else if (cell.value == 255)
      c.phrase = -1;
    // 32 names no Phrase of the table: like 33..254 it keeps the selection.
    c.phraseStep = 0;
  }
}

}  // namespace

void noteOn(Patch& patch, int v, float frequency) {
  if (patch.gateOn[v]) patch.gateDropped[v] = 1;  // re-struck while held
  patch.gateOn[v] = 1;
  patch.frequency[v] = frequency;
  patch.velocity[v] = 127;
  patch.noteStarted[v] = 1;
}

void playNote(Song& song, int ch, int v, int n) {
  // Equal temperament around note 58 at 440 Hz: note 70 has an exponent of about 1 and gives 880
  // Hz, note 46 gives 220 Hz.
  const double exponent = double(n - 58) * double(kOneTwelfth);
  const float frequency = float(440.0 * std::pow(2.0, exponent));
  noteOn(song.channels[ch].patch, v, frequency);
}

// Packs the held notes to the front in column order: columns 60, -1, 67 become 60, 67, then -1 to
// the end, which stepChannelPhrase takes as nothing to strike. The Phrase goes back to its first
// step.
void rebuildHeldNoteList(Channel& c) {
  int packed = 0;
  for (int k = 0; k < c.noteColumnCount; ++k)
    if (c.heldNote[k] >= 0) c.heldNoteList[packed++] = c.heldNote[k];
  for (int i = packed; i < kHeldNoteListLength; ++i) c.heldNoteList[i] = -1;
  c.phraseStep = 0;
}

void releaseAll(Channel& c) {
  c.phraseActive = 0;
  for (int j = 0; j < c.noteColumnCount; ++j) {
    c.patch.gateOn[j] = 0;
    c.patch.gateDropped[j] = 1;
    c.heldNote[j] = -1;
  }
}

double evaluateLane(const Song& song, float x, int ch, int lane) {
  return evaluateLaneAt(song, song.clock.orderPosition, x, ch, lane);
}

// The order position's first row plus x gives the song row, whose whole part picks the segment. In
// a segment from row 4 to row 8 with values 0 to 200, row 6 has g = 0.5: 100 when linear, 50 when
// quadratic, about 141 with the square root. Hold ignores g.
double evaluateLaneAt(const Song& song, int orderPosition, float x, int ch, int lane) {
  const float c = float(double(song.orderRowStart[size_t(orderPosition)]) + double(x));
  const LaneSegment& s = song.lane(int(std::floor(c)), ch, lane);
  const float f = float(s.startRow);
  double g;
  if (c == f)
    g = 0.0;
  else if (s.endRow == s.startRow)
    g = 1.0;
  else
    g = (double(c) - double(f)) / double(s.endRow - s.startRow);
  const double a = s.startValue, b = s.endValue;
  switch (s.curve) {
    case kPointHold:
      return a;
    case kPointLinear:
      return a + (b - a) * g;
    case kPointQuadratic:
      return a + (b - a) * (g * g);
    case kPointSquareRoot:
      return a + (b - a) * std::sqrt(g);
    default:
      return 0.0;  // curve 5 and others have no formula
  }
}

// Must run before the clock moves, because the tick test there already uses the new speed for this
// row.
void applySpeedCommands(Song& song, int pattern, int row) {
  const Pattern& p = song.patterns[size_t(pattern)];
  for (int ch = 0; ch < song.channelCount; ++ch) {
    const Channel& c = song.channels[ch];
    for (int j = 0; j < c.laneCount; ++j)
      if (p.commands[ch][j][row].command == kCommandSpeed)
        song.speed = p.commands[ch][j][row].value;
  }
}

void applyChannelRow(Song& song, int ch, const RowPosition& at) {
  const Pattern& p = song.patterns[size_t(at.pattern)];
  Channel& c = song.channels[ch];
  for (int j = 0; j < c.laneCount; ++j) {
    const int controller = c.laneController[j];
    if (controller == kNoLane) continue;
    // Takes the position from at, not from the clock, which renderNextBlock has already moved by
    // the time this runs.
    const double y = evaluateLaneAt(song, at.orderPosition, at.x, ch, j);
    const float value = float(y * kOneOver255);
    modulatePatch(c.patch, controller, value);
  }
  if (!at.rowStart) return;
  // Commands go before notes: a Phrase chosen in this row already decides how its notes play, and
  // a note cut outlasts a command's lifting of the mute.
  for (int j = 0; j < c.laneCount; ++j) applyCommand(c, p.commands[ch][j][at.row]);
  for (int k = 0; k < c.noteColumnCount; ++k) {
    const uint8_t n = p.notes[ch][k][at.row];
    if (n == kNoteEmpty) continue;
    if (n == kNoteOff) {
      c.patch.gateOn[k] = 0;
      c.patch.gateDropped[k] = 1;
      c.phraseActive = 0;
    } else if (n == kNoteCut) {
      c.muted = 1;
    } else {
      c.phraseStep = 0;
      // From a clock of 0, phraseStepCount counts the first step in this same Block, as floor(0 -
      // eps) is -1.
      c.phraseClock = 0.0f;
      c.muted = 0;
      if (c.phrase == -1) playNote(song, ch, k, n);
      c.heldNote[k] = int8_t(n);
      c.phraseActive = c.phrase >= 0 ? 1 : 0;
      rebuildHeldNoteList(c);
    }
  }
}

void applyRowEvents(Song& song, int pattern, float x) {
  const RowPosition at{x, pattern, song.clock.row, song.clock.orderPosition, song.clock.tick == 0};
  if (at.rowStart) applySpeedCommands(song, pattern, at.row);
  for (int ch = 0; ch < song.channelCount; ++ch) applyChannelRow(song, ch, at);
}

// Walks each lane through the OrderList and closes a segment at each automation point, whose
// command becomes the curve. Points of 100 at row 4 and 200 at row 8 give 0 to 100, then 100 to
// 200, then a held 200. Row 4 is rewritten into the second segment, where g = 0 still yields 100.
void buildLaneTable(Song& song) {
  // As many rows as the OrderList plays, and one more for the last segment's end; as many
  // lanes per channel as it has.
  int32_t rows = 0;
  for (int pos = 0; pos < song.orderLength; ++pos)
    rows += song.patterns[song.orderList[pos]].length;
  song.laneRows = rows + 1;
  size_t size = 0;
  for (int ch = 0; ch < song.channelCount; ++ch) {
    song.laneBase[ch] = int32_t(size);
    size += size_t(song.laneRows) * song.channels[ch].laneCount;
  }
  song.laneTable.assign(size, LaneSegment{});
  song.orderRowStart.assign(size_t(std::max(song.orderLength, 1)), 0);

  for (int ch = 0; ch < song.channelCount; ++ch) {
    for (int j = 0; j < song.channels[ch].laneCount; ++j) {
      int32_t prev = 0, start = 0, r = 0;
      for (int pos = 0; pos < song.orderLength; ++pos) {
        song.orderRowStart[size_t(pos)] = r;
        const Pattern& p = song.patterns[song.orderList[pos]];
        for (int row = 0; row < p.length; ++row) {
          const CommandCell cell = p.commands[ch][j][row];
          LaneSegment& own = song.lane(r, ch, j);
          own.startRow = start;
          own.startValue = prev;
          own.curve = kPointHold;
          if (cell.command >= kPointHold && cell.command <= kPointLast) {
            for (int rr = start; rr <= r; ++rr)
              song.lane(rr, ch, j) = LaneSegment{start, r, prev, cell.value, cell.command};
            prev = cell.value;
            start = r;
          }
          ++r;
        }
      }
      // After the last point the lane holds its value. startRow can stay as it is, since hold uses
      // startValue alone.
      for (int rr = start; rr <= r; ++rr) {
        LaneSegment& s = song.lane(rr, ch, j);
        s.endRow = r;
        s.startValue = prev;
        s.endValue = prev;
        s.curve = kPointHold;
      }
    }
  }
}

}  // namespace fg
