#include "engine/sequencer/phrases.h"

#include <cmath>

#include "engine/sequencer/pattern_events.h"
#include "engine/sequencer/song_clock.h"

namespace fg {
namespace {

constexpr float kStepEpsilon = 1e-7f;  // 1.0000000116860974e-07
constexpr int8_t kRest = -127;
constexpr int8_t kRelease = 97;

}  // namespace

int phraseStepCount(Song& song, Channel& c) {
  if (c.phrase < 0) return 0;
  const Phrase& ph = song.phrases[c.phrase];
  const double q = double(effectiveSpeed(song) * song.rowsPerBeat) / double(ph.stepsPerBeat);
  c.phraseStepLength = float(q);
  const float L = c.phraseStepLength;
  if (std::fabs(double(c.phraseClock)) > q) c.phraseClock = 0.0f;
  // A step length of 0, NaN or infinity (0 steps per beat) never steps.
  if (!(L > 0.0f) || std::isinf(L) || c.phraseActive == 0) return 0;
  const double a = std::nearbyint(double(c.phraseClock));
  const float t = float(double(c.phraseClock) + 1.0);
  const double eps = kStepEpsilon;
  const int n = int(std::floor(double(t) / double(L) - eps) - std::floor(a / double(L) - eps));
  c.phraseClock = float(double(t) - double(n) * double(L));
  return n;
}

void stepPhrases(Song& song, int pattern, int row) {
  for (int ch = 0; ch < song.channelCount; ++ch) stepChannelPhrase(song, ch, pattern, row);
}

void stepChannelPhrase(Song& song, int ch, int pattern, int row) {
  const Pattern& next = song.patterns[size_t(pattern)];
  Channel& c = song.channels[ch];
  const int count = phraseStepCount(song, c);
  bool stepped = false;
  int reached = c.phraseStep;
  for (int j = 0; j < c.noteColumnCount; ++j) {
    if (c.phrase == -1) {
      // Release the voice ahead of a cell in the row that starts with the next Block, so
      // the new note's Block gets a retrigger gate.
      if (song.clock.tick == 0 && next.notes[ch][j][row] != 0) {
        c.patch.gateOn[j] = 0;
        c.patch.gateDropped[j] = 1;
      }
      continue;
    }
    if (!(c.phraseStepLength > 0.0f) || !c.phraseActive) continue;
    stepped = true;
    const Phrase& ph = song.phrases[c.phrase];
    int n = c.phraseStep;
    for (int i = 0; i < count; ++i) {
      if (ph.length != 0) {
        const int s = int(std::fmod(double(n), double(ph.length)));
        const int8_t semitone = ph.semitone[j][s];
        if (semitone == kRelease) {
          c.patch.gateOn[j] = 0;
          c.patch.gateDropped[j] = 1;
        } else if (semitone != kRest) {
          const int index = ph.noteIndex[j][s];
          // An index outside the held-note list strikes nothing, like an empty entry.
          const int h = (index >= 0 && index < kHeldNoteListLength) ? c.heldNoteList[index] : -1;
          if (h >= 0) playNote(song, ch, j, ph.octave[j][s] * 12 + h + semitone);
        }
        n = (n + 1) % ph.length;
      }
    }
    reached = n;
  }
  c.phraseStep = stepped ? reached : 0;
}

}  // namespace fg
