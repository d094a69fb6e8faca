#pragma once
// Audio outputs over SDL2, which reaches PipeWire, PulseAudio, ALSA or JACK (or, for tests, its
// disk writer) at run time: the looping buffer songplay streams into, and a stream whose device
// callback pulls the next bytes from the player.

#include <cstdint>
#include <memory>
#include <string>

#include "player/looping_output.h"

namespace fg::player {

// Opens the default output for 16-bit stereo at 44100 Hz and starts the loop, which plays
// silence until written. On failure returns null and one line for people in error.
// Destroying the output lets the device play out what it has taken from the loop, then
// closes it.
std::unique_ptr<LoopingOutput> openSdlOutput(std::string& error);

// What a pulled stream plays: the device's own thread asks for the next len bytes (16-bit
// stereo frames) whenever it needs them, with the device lock held. It must not block.
class PullSource {
 public:
  virtual ~PullSource() = default;
  virtual void pull(uint8_t* out, int len) noexcept = 0;
};

class PulledStream {
 public:
  virtual ~PulledStream() = default;
  // Starts the device pulling (it is opened paused, so the source can fill up first).
  virtual void start() = 0;
  // True once the device has gone away for good, with a reason for people.
  virtual bool lost(std::string& reason) = 0;
  // Waits until what the source gave last has been played, not only handed over: the sound
  // server and the device hold some of it still, and closing the device drops that. For the
  // end of a song; at most a second.
  virtual void drain() = 0;
};

// Frames the device asks for per pull (23 ms): what the player adds to its own queue in
// latency.
constexpr int kPullFrames = 1024;

// Opens the default output for 16-bit stereo at 44100 Hz, paused, pulling from source once
// started. appName is what the sound server shows. On failure returns null and one line in
// error. Destroying the stream lets the device play out the last pull, then closes it.
std::unique_ptr<PulledStream> openSdlStream(PullSource& source, const char* appName,
                                            std::string& error);

}  // namespace fg::player
