#pragma once
// The playable song model: header values, channels with their sequencer state and Patches,
// patterns, Phrases, the LaneTable, the song clock and the buffers handed between the stages
// of one Block.

#include <cstdint>
#include <vector>

#include "engine/model/block.h"
#include "engine/model/patch.h"
#include "engine/model/song_image.h"

namespace fg {

// Entries of Channel.heldNoteList: room for more held notes than a channel has note columns.
constexpr int kHeldNoteListLength = 12;

struct Channel {
  Channel() = default;
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

  // Loaded.
  uint8_t noteColumnCount = 0;
  uint8_t laneCount = 0;
  uint8_t laneController[kMaxLanes] = {};
  float volume = 0.0f;
  // Sequencer state.
  int8_t heldNote[kMaxNoteColumns] = {-1, -1, -1, -1, -1, -1, -1, -1};
  uint8_t muted = 0;
  uint8_t phraseActive = 0;
  int32_t phraseStep = 0;
  float phraseStepLength = 0.0f;
  float phraseClock = 0.0f;
  int32_t phrase = -1;
  int8_t heldNoteList[kHeldNoteListLength] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
  // Render state: the channel's stereo Block and its private partial send bank, which the
  // render thread adds into the shared bank in channel order. Only the buses in sendWritten
  // (a bit per bus) hold this Block's sends; the others are stale.
  alignas(16) float output[kStereoBlock] = {};
  alignas(16) float sendPartial[8][kBlockFrames] = {};
  uint8_t sendWritten = 0;
  Patch patch;
};

struct Pattern {
  int32_t length = 0;
  // notes[channel][column][row] and commands[channel][lane][row], zero where the stream gives
  // nothing.
  uint8_t notes[kMaxChannels][kMaxNoteColumns][256] = {};
  CommandCell commands[kMaxChannels][kMaxLanes][256] = {};
};

struct Phrase {
  int8_t noteIndex[kMaxPhraseColumns][256] = {};
  int8_t semitone[kMaxPhraseColumns][256] = {};
  int8_t octave[kMaxPhraseColumns][256] = {};
  uint8_t length = 0;
  uint8_t columnCount = 0;
  uint8_t stepsPerBeat = 0;
};

struct LaneSegment {
  int32_t startRow = 0;
  int32_t endRow = 0;
  int32_t startValue = 0;
  int32_t endValue = 0;
  int32_t curve = 0;
};

struct SongClock {
  int32_t tick = 0;
  int32_t row = 0;
  int32_t orderPosition = 0;
  uint8_t busParity = 0;
  // Passes through the OrderList completed, and whether the song has ended (Song.endAfterPasses):
  // an ended song reads no more rows and its ordinary channels' notes are released, so what
  // still sounds rings out.
  int32_t passesDone = 0;
  bool ended = false;
};

constexpr int kSendBusCount = 8;

struct Song {
  Song() = default;
  Song(const Song&) = delete;
  Song& operator=(const Song&) = delete;

  // Header.
  int32_t speed = 0;
  int32_t startSpeed = 0;  // the header's speed, before any speed command
  int32_t rowsPerBeat = 0;
  int32_t channelCount = 0;
  int32_t orderLength = 0;
  int8_t masterChannel = -1;
  uint8_t orderList[256] = {};
  int32_t patternCount = 0;
  bool loaded = false;

  Channel channels[kMaxChannels];
  std::vector<Pattern> patterns;
  Phrase phrases[kMaxPhrases];
  int32_t phraseCount = 0;

  // LaneTable: one segment per absolute row of the OrderList (and one past the last), per
  // channel and per lane that the channel has: channel ch's lanes start at laneBase[ch], a row
  // of laneCount segments for every absolute row. buildLaneTable sizes and fills it. A row,
  // channel or lane outside the table reads an empty segment (all zeros).
  std::vector<LaneSegment> laneTable;
  int32_t laneRows = 0;  // absolute rows in the table
  int32_t laneBase[kMaxChannels] = {};
  std::vector<int32_t> orderRowStart;
  LaneSegment& lane(int absoluteRow, int ch, int j) {
    return laneTable[laneIndex(absoluteRow, ch, j)];
  }
  const LaneSegment& lane(int absoluteRow, int ch, int j) const {
    static constexpr LaneSegment kEmpty{};
    if (absoluteRow < 0 || absoluteRow >= laneRows || ch < 0 || ch >= channelCount || j < 0 ||
        j >= channels[ch].laneCount)
      return kEmpty;
    return laneTable[laneIndex(absoluteRow, ch, j)];
  }
  size_t laneIndex(int absoluteRow, int ch, int j) const {
    return size_t(laneBase[ch]) + size_t(absoluteRow) * channels[ch].laneCount + size_t(j);
  }

  SongClock clock;
  // 0: the song loops for ever (what the programs play). n > 0: after n passes the clock stops
  // at the end of the OrderList and no more rows, lanes or Phrase steps apply.
  int32_t endAfterPasses = 0;
  // A bit per channel left out of the channel sum. Such a channel is rendered all the same, so
  // its sends and state go on as in the full song; the MasterChannel's bit is never set.
  uint32_t mixMuted = 0;

  // Buffers handed between the stages of one Block.
  alignas(16) float blockOutput[kStereoBlock] = {};
  alignas(16) float masterInput[kStereoBlock] = {};
  alignas(16) float sendBuses[2][kSendBusCount][kBlockFrames] = {};
  // A bit per bus of each bank that a send wrote in the bank's last Block: the others hold
  // zeros, so clearing a bank clears only these.
  uint8_t sendBusWritten[2] = {};
  const float* masterOutput = nullptr;  // the MasterChannel's Block, set by its render

  // Set before loading when a device's stop is to be marked here rather than end the process
  // (the loader points every Patch at the mark); the song renders nothing more once it is.
  bool marksStops = false;
  StopMark stopMark;
};

}  // namespace fg
