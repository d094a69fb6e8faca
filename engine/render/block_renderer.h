#pragma once
// One Block of every channel: the voices through their Patches, the sends, the channel sums,
// the mix and the MasterChannel.

#include "engine/model/song.h"

namespace fg {

class WorkerPool;

// Step 9 of every Block: the pass renders every channel, the MasterChannel included, on the
// render thread and the workers; the render thread adds the ordinary channels' send banks and
// outputs in channel order, then the MasterChannel's send bank.
void renderChannels(Song& song, WorkerPool& workers);

// Renders channel ch for the current Block into Channel.output and its partial send bank.
void renderChannel(Song& song, int ch);

}  // namespace fg
