#pragma once
// The streaming side of the player: every 50 ms it looks at the play cursor of the looping
// output and refills the bytes the device has read since the last look with the next frames
// of the song.

#include <array>
#include <atomic>
#include <cstdint>
#include <string>

#include "player/looping_output.h"
#include "songplay/playback.h"

namespace fg::songplay {

using player::kBytesPerFrame;
using player::kLoopBytes;
using player::LoopingOutput;

// Playback of the song starts only once more than this many Blocks are rendered (about 3.4 s
// of the song), so that rendering stays ahead of the device.
constexpr int kHeadStartBlocks = 1000;
// A refill smaller than this (32 frames) waits for the next poll.
constexpr int kMinimumWriteBytes = 128;
constexpr int kPollMilliseconds = 50;

// Everything here belongs to the streaming thread alone.
struct StreamState {
  int playIndex = 0;      // the next frame of the song to hand to the device
  int writePosition = 0;  // byte offset in the loop up to which the player has written
  // One refill is assembled here; it holds at most the whole loop.
  std::array<uint8_t, kLoopBytes> staging{};
  // Once the song's last frame has been written: the bytes the device still has to read
  // before it has played that frame, counted down as the cursor moves. -1 until then.
  int bytesToSongEnd = -1;
  int lastCursor = 0;   // the cursor at the previous poll, for the count-down
  std::string failure;  // why the device went away
};

// Stages up to `frames` frames of the song from playIndex on into the staging buffer and
// returns how many song frames it staged. It stages nothing (and leaves the buffer as it
// was, silence at start) until playback has started and the head start is rendered. It
// stops at the first frame whose Block is not rendered yet, and at the end of the song; the
// rest of the refill is silence, and the next refill goes on from that very frame.
int fillStaging(StreamState& state, const Playback& playback, int frames);

enum class StepResult {
  playing,
  songPlayed,  // the device has read the song's last frame
  deviceLost,  // the device went away; StreamState.failure says why
};

// One poll: checks that the device is still there, reads the cursor, and if at least
// kMinimumWriteBytes are free, stages that many bytes and writes them up to the cursor (in two
// pieces where they wrap). A write that fails is taken back: the next poll writes the same
// frames again.
StepResult streamStep(StreamState& state, const Playback& playback, LoopingOutput& output);

// The streaming thread: sets its rounding to nearest, then polls every 50 ms until the
// device has read the whole song or has gone away. Returns how it ended; `failure` holds the
// device's reason when it went away.
StepResult streamingThread(const Playback& playback, LoopingOutput& output, std::string& failure);

}  // namespace fg::songplay
