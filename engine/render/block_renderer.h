#pragma once
// One Block of every channel: the voices through their Patches, the sends, the channel sums,
// the mix and the MasterChannel.

#include "engine/model/song.h"

namespace fg {

class WorkerPool;

// Work of a higher layer that belongs with a channel's render (the sequencer's row events
// before it, its Phrase steps after it): run in the same pass item, on the thread that renders
// the channel, in the render thread's arithmetic mode (not the flushed mode of the render). Each
// step touches only the channel's own records.
struct ChannelSteps {
  void (*before)(Song& song, int ch, const void* context) = nullptr;
  void (*after)(Song& song, int ch, const void* context) = nullptr;
  const void* context = nullptr;
};

// Step 9 of every Block: the pass renders every channel, the MasterChannel included, on the
// render thread and the workers; the render thread adds the ordinary channels' send banks and
// outputs in channel order, then the MasterChannel's send bank. A channel in Song.mixMuted adds
// its sends but not its output.
void renderChannels(Song& song, WorkerPool& workers, const ChannelSteps& steps = {});

// Renders channel ch for the current Block into Channel.output and its partial send bank.
void renderChannel(Song& song, int ch);

}  // namespace fg
