#pragma once
// The song source format: a SongImage written as text for people (docs/song-source-format.md).
// printSongSource writes every byte of an image as text, and parseSongSource reads the text
// back to the identical image, so an image survives dump -> compile unchanged, odd values
// included.

#include <string>
#include <string_view>

#include "engine/model/song_image.h"

namespace fg {

struct SourceParseResult {
  int line = 0;         // 1-based line of the first error; 0 when ok
  std::string message;  // one line, without the file name and line number
  bool ok() const { return message.empty(); }
};

// Reads song source text into `image`. On success the image passes validateSongImage. Only the
// first error is reported.
SourceParseResult parseSongSource(std::string_view text, SongImage& image);

// Writes an image (one that passes validateSongImage) as song source text.
std::string printSongSource(const SongImage& image);

// The level a parameter takes when a source leaves it out: 0, or the end of its range nearest
// to 0 when 0 is outside the range.
int64_t omittedLevel(const ParamDescriptor& d);

// Note cell names: 1 -> "C-0", 49 -> "C-4", 58 -> "A-4" (440 Hz), 120 -> "B-9"; 97 is "off", 127
// "cut", 0 "..."; other values print as three decimal digits. Returns the cell text.
std::string noteCellName(uint8_t value);

}  // namespace fg
