#pragma once
// What the programs that carry a built-in song (songwav, songplay) share. The engine reports a
// load that fails and leaves ending the process to the programs; this is how these two end it.

#include <cstdint>
#include <span>

#include "engine/facade/engine.h"

namespace fg {

// Loads the programs' built-in image: a patch record with a bad version ends the process at
// once with exit code -1, as the song format has it; an image that is not valid otherwise
// (possible only for an image given to the build), or that does not fit in memory, prints one
// line on standard error, naming `program`, and exits with 1.
void loadSongOrExit(Engine& engine, std::span<const uint8_t> bytes, const char* program);

}  // namespace fg
