#pragma once
// The looping output over SDL2, which reaches PipeWire, PulseAudio, ALSA or JACK (or, for
// tests, its disk writer) at run time.

#include <memory>
#include <string>

#include "songplay/looping_output.h"

namespace fg::songplay {

// Opens the default output for 16-bit stereo at 44100 Hz and starts the loop, which plays
// silence until written. On failure returns null and one line for people in error.
// Destroying the output lets the device play out what it has taken from the loop, then
// closes it.
std::unique_ptr<LoopingOutput> openSdlOutput(std::string& error);

}  // namespace fg::songplay
