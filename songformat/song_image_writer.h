#pragma once
// Writing a SongImage back to bytes, and the structural check that makes the writing safe.

#include <cstdint>
#include <string>
#include <vector>

#include "engine/model/song_image.h"

namespace fg {

// Writes the image back to bytes (the inverse of parseSongImage for every valid image).
std::vector<uint8_t> writeSongImage(const SongImage& image);

// Checks the structure for what writeSongImage needs to produce a valid image (counts within
// the limits, cell and Phrase arrays sized to their counts, parameter lists matching the
// descriptors). Returns an empty string when it is valid, else one line naming the problem.
std::string validateSongImage(const SongImage& image);

}  // namespace fg
