#pragma once
// A song FILE as the tools take it: a SongImage, or song source text compiled in memory.

#include <cstdint>
#include <string>
#include <vector>

namespace fg {

struct SongFile {
  std::vector<std::uint8_t> image;  // the SongImage (compiled in memory when the file is source)
  bool fromSource = false;
  // From the source, index = channel number: the channel's name, or its number when the source
  // gives none. Empty for an image.
  std::vector<std::string> channelNames;
  // Empty when the file was read. Otherwise what `songtool compile` would print: one line, or
  // for source text one line per error ("FILE:LINE:COLUMN: message"), joined by newlines.
  std::string error;
  // For source text, what compiles but not quite as written (a value between two levels):
  // "FILE:LINE:COLUMN: warning: message", one per line.
  std::vector<std::string> warnings;
  bool ok() const { return error.empty(); }
};

// Reads FILE ("-" is standard input) and decides by its content: bytes that read as a
// SongImage, text that reads as song source (whatever bytes its comments hold). Where both could,
// the extension decides (.fgsong source, .fgimg image), and without one the image wins. When
// neither reads, the error is the source's for a .fgsong file or a file that looks like text, the
// image's otherwise. Files larger than the tools' limits for source text are refused unread. When
// the file is source and `map` is given, it says where each part of the song is written (for
// messages about them).
struct SourceMap;
SongFile readSongFile(const std::string& path, SourceMap* map = nullptr);

}  // namespace fg
