#include "engine/sequencer/song_clock.h"

#include <algorithm>
#include <cstdint>

#include "engine/graph/constant_signals.h"
#include "engine/render/block_renderer.h"
#include "engine/sequencer/pattern_events.h"
#include "engine/sequencer/phrases.h"

namespace fg {

void initSequencer(Song& song) {
  song.clock = SongClock{};
  for (int ch = 0; ch < song.channelCount; ++ch) {
    Channel& c = song.channels[ch];
    // Runs on the main thread in round-toward-zero, so each intermediate result truncates:
    // speed 35 and 4 rows per beat give 125, not 126.
    const double q =
        ((44100.0 / double(effectiveSpeed(song) * 150)) * 60.0) / double(song.rowsPerBeat);
    // 0 rows per beat makes q infinite: such a tempo, or one beyond the int32 range, becomes
    // the x86 "integer indefinite" INT32_MIN, what a plain conversion gives on that hardware,
    // instead of undefined behaviour.
    c.patch.tempo = (q > -2147483649.0 && q < 2147483648.0) ? int32_t(q) : INT32_MIN;
    c.phrase = -1;
    c.phraseStep = 0;
    c.phraseActive = 0;
    c.phraseClock = 0.0f;
    releaseAll(c);
    rebuildHeldNoteList(c);
  }
}

namespace {

int patternAt(const Song& song, int orderPosition) {
  // An empty OrderList reads a zero-filled entry, which names pattern 0.
  return song.orderList[orderPosition];
}

}  // namespace

namespace {

// The sequencer's per-channel steps of one Block, run with each channel's render.
struct BlockSteps {
  const float* readBank;  // the send buses written in the previous Block
  RowPosition at;         // the row events' position, before the clock moved
  int nextPattern;        // the Phrase steps' position, after it moved
  int nextRow;
  bool ending;  // the song has ended, or ends with this Block: no Phrase steps
};

// Points the Patch at its channel input and the send buses it reads, then applies the row.
void channelRow(Song& song, int ch, const void* context) {
  const BlockSteps& steps = *static_cast<const BlockSteps*>(context);
  Patch& patch = song.channels[ch].patch;
  patch.channelInput = ch == song.masterChannel ? song.masterInput : ZeroSignal;
  patch.sendBuses = steps.readBank;
  if (!song.clock.ended) applyChannelRow(song, ch, steps.at);
}

void channelPhrase(Song& song, int ch, const void* context) {
  const BlockSteps& steps = *static_cast<const BlockSteps*>(context);
  if (!steps.ending) stepChannelPhrase(song, ch, steps.nextPattern, steps.nextRow);
}

}  // namespace

void renderNextBlock(Song& song, WorkerPool& workers) {
  if (!song.loaded) return;
  std::fill(std::begin(song.blockOutput), std::end(song.blockOutput), 0.0f);
  SongClock& clock = song.clock;
  clock.busParity = uint8_t(1 - clock.busParity);
  const int pattern = patternAt(song, clock.orderPosition);
  for (int b = 0; b < kSendBusCount; ++b)
    if ((song.sendBusWritten[clock.busParity] & (1u << b)) != 0)
      std::fill(std::begin(song.sendBuses[clock.busParity][b]),
                std::end(song.sendBuses[clock.busParity][b]), 0.0f);
  song.sendBusWritten[clock.busParity] = 0;
  // Each channel's own steps (pointing its Patch at its inputs, the row events: lanes every
  // Block, the row's cells in its first; the Phrase steps) run in the pass with the channel's
  // render; only the speed commands reach beyond a channel, and the clock needs them now.
  BlockSteps steps;
  steps.readBank = &song.sendBuses[1 - clock.busParity][0][0];
  steps.at.x = float(double(clock.row) + double(clock.tick) / double(effectiveSpeed(song)));
  steps.at.pattern = pattern;
  steps.at.row = clock.row;
  steps.at.orderPosition = clock.orderPosition;
  steps.at.rowStart = clock.tick == 0;
  const bool ended = clock.ended;
  if (steps.at.rowStart && !ended) applySpeedCommands(song, pattern, clock.row);

  // An ended song's clock stands still at the end of the OrderList.
  bool endsNow = false;
  if (!ended) {
    clock.tick += 1;
    if (clock.tick >= effectiveSpeed(song)) {
      clock.tick = 0;
      clock.row += 1;
      if (clock.row >= song.patterns[size_t(pattern)].length) {
        clock.row = 0;
        clock.orderPosition += 1;
        if (clock.orderPosition >= song.orderLength) {
          clock.orderPosition = 0;
          clock.passesDone += 1;
          endsNow = song.endAfterPasses > 0 && clock.passesDone >= song.endAfterPasses;
        }
      }
    }
  }
  steps.nextPattern = patternAt(song, clock.orderPosition);
  steps.nextRow = clock.row;
  steps.ending = ended || endsNow;

  renderChannels(song, workers, ChannelSteps{&channelRow, &channelPhrase, &steps});
  // The Block that ends the last pass is still the song's; from the next one on nothing new
  // is read, and the ordinary channels' notes are let go, so the tail is their releases and
  // what the effects make of them rather than a chord held for ever. The MasterChannel keeps
  // its notes: it goes on treating the mix as in the song.
  if (endsNow) {
    clock.ended = true;
    for (int ch = 0; ch < song.channelCount; ++ch) {
      if (ch == song.masterChannel) continue;
      releaseAll(song.channels[ch]);
      rebuildHeldNoteList(song.channels[ch]);
    }
  }

  const bool hasMaster = song.masterChannel >= 0 && song.masterChannel < song.channelCount;
  const float volume = hasMaster ? song.channels[song.masterChannel].volume : 0.0f;
  for (int k = 0; k < kStereoBlock; ++k)
    song.masterInput[k] = float(double(song.blockOutput[k]) * double(volume));
  if (song.masterOutput)
    std::copy(song.masterOutput, song.masterOutput + kStereoBlock, song.blockOutput);
  else
    std::fill(std::begin(song.blockOutput), std::end(song.blockOutput), 0.0f);
}

}  // namespace fg
