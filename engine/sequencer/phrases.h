#pragma once
// Phrases: short multi-column step sequences played over a channel's held notes, and the early
// gate release of channels without one.

#include "engine/model/song.h"

namespace fg {

// Phrase steps that fall into the current Block (0 without a running Phrase). Advances the
// channel's Phrase clock.
int phraseStepCount(Song& song, Channel& channel);

// Step 10 of every Block, with the advanced position: pattern is the pattern of the advanced
// order position, row the advanced row.
void stepPhrases(Song& song, int pattern, int row);

// Channel ch's share of stepPhrases; touches only the channel's own records.
void stepChannelPhrase(Song& song, int ch, int pattern, int row);

}  // namespace fg
