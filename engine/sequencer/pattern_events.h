#pragma once
// Pattern rows turned into channel state: notes strike, release and cut voices; commands change
// the speed, select Phrases and mark automation points; automation lanes drive parameters.

#include "engine/model/song.h"

namespace fg {

// Where a Block's row events come from: the song position before the clock moves.
struct RowPosition {
  float x;      // the fractional row the lanes are read at
  int pattern;  // the pattern at the order position
  int row;
  int orderPosition;
  bool rowStart;  // the row's first Block: its cells apply
};

// Step 7 of every Block: lanes every Block; the row's commands and notes when the tick is 0.
// The same as applySpeedCommands for the row and then applyChannelRow for every channel.
void applyRowEvents(Song& song, int pattern, float x);

// The speed commands of a row, in channel and lane order (the last one sets the speed). The only
// part of a row's events that reaches beyond its channel.
void applySpeedCommands(Song& song, int pattern, int row);

// Channel ch's share of the row events: its lanes, and in the row's first Block its command
// cells (but for the speed) and notes. Touches only the channel's own records.
void applyChannelRow(Song& song, int ch, const RowPosition& at);

// Lane value 0..255 at the current order position and fractional row x.
double evaluateLane(const Song& song, float x, int ch, int lane);
double evaluateLaneAt(const Song& song, int orderPosition, float x, int ch, int lane);

void noteOn(Patch& patch, int v, float frequency);
void playNote(Song& song, int ch, int v, int n);
void rebuildHeldNoteList(Channel& channel);
void releaseAll(Channel& channel);

// Fills Song.orderRowStart and the LaneTable; main thread, once, at load.
void buildLaneTable(Song& song);

}  // namespace fg
