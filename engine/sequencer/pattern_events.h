#pragma once
// Pattern rows turned into channel state: notes strike, release and cut voices; commands change
// the speed, select Phrases and mark automation points; automation lanes drive parameters.

#include "engine/model/song.h"

namespace fg {

// Step 7 of every Block: lanes every Block; the row's commands and notes when the tick is 0.
void applyRowEvents(Song& song, int pattern, float x);

// Lane value 0..255 at the current order position and fractional row x.
double evaluateLane(const Song& song, float x, int ch, int lane);

void noteOn(Patch& patch, int v, float frequency);
void playNote(Song& song, int ch, int v, int n);
void rebuildHeldNoteList(Channel& channel);
void releaseAll(Channel& channel);

// Fills Song.orderRowStart and the LaneTable; main thread, once, at load.
void buildLaneTable(Song& song);

}  // namespace fg
