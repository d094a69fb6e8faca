/*
 * Loads an image into the caller's Engine and returns only if that worked; otherwise std::exit
 * ends the process without running destructors of the callers' local objects.
 */
#include "programs/built_in_song.h"

#include <cstdio>
#include <cstdlib>

namespace fg {

void loadSongOrExit(Engine& engine, std::span<const uint8_t> bytes, const char* program) {
  const LoadResult loaded = engine.load(bytes);
  // Prints nothing; a POSIX shell sees the -1 as 255.
  if (loaded.status == LoadStatus::badVersion) std::exit(-1);
  // Tested before the general check below, whose message would blame the image.
  if (loaded.status == LoadStatus::outOfMemory) {
    std::fprintf(stderr, "%s: cannot load the built-in song: %s\n", program,
                 loaded.message.c_str());
    std::exit(1);
  }
  if (!loaded.ok()) {
    std::fprintf(stderr, "%s: the built-in song image is not valid: %s\n", program,
                 loaded.message.c_str());
    std::exit(1);
  }
}

}  // namespace fg
