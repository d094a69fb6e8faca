#pragma once
// The song a studio edits: its source text, what the text compiles to, and the edits that
// rewrite one cell's text in place, so that the rest of the file (comments and layout included)
// stays byte for byte as it was.

#include <cstdint>
#include <string>
#include <vector>

#include "engine/model/song_image.h"
#include "songformat/song_source.h"

namespace songtool {

struct CellPlace {
  int pattern = 0;
  int channel = 0;
  bool command = false;  // a command cell of a lane, else a note cell of a note column
  int column = 0;        // the note column, or the lane
  int row = 0;
};

class StudioSong {
 public:
  // Compiles `text`; false with the first error (LINE:COLUMN: message) when it does not.
  bool load(std::string text, std::string& error);

  const std::string& text() const { return text_; }
  const fg::SongImage& image() const { return image_; }
  const fg::SourceMap& map() const { return map_; }

  // The text that sets the cell at `place` to `value` ("C-4", "off", "...", "02 FF"): the cell's
  // own span rewritten, or a row line inserted where the song has none. False with a one-line
  // reason when the place or the value is not one the song can have, or when the cell comes
  // from another (like, repeat) and would not change as asked.
  bool editCell(const CellPlace& place, const std::string& value, std::string& newText,
                std::string& error) const;

  // The value the compiled song has at `place` (as the source writes it).
  std::string cellValue(const CellPlace& place) const;

 private:
  bool validPlace(const CellPlace& place) const;
  std::string text_;
  fg::SongImage image_;
  fg::SourceMap map_;
};

// The grid of the song as the page draws it (JSON): channels, OrderList, patterns with every
// cell's text, the rows per beat.
std::string songJson(const StudioSong& song, int version);

}  // namespace songtool
