#pragma once
// The song source format: a SongImage written as text for people (docs/song-source-format.md).
// printSongSource writes every byte of an image as text, and parseSongSource reads the text
// back to the identical image, so an image survives dump -> compile unchanged, odd values
// included.

#include <string>
#include <string_view>
#include <vector>

#include "engine/model/song_image.h"

namespace fg {

// The reader stops after this many errors.
constexpr int kMaxSourceErrors = 20;

struct SourceProblem {
  int line = 0;    // 1-based
  int column = 0;  // 1-based byte column of the token at fault (the line's first token when the
                   // line as a whole is at fault)
  std::string message;  // one line, without the file name and position
};

struct SourceParseResult {
  // The first error (by line), the same as errors[0]; line 0 and no message when ok.
  int line = 0;
  int column = 0;
  std::string message;
  std::vector<SourceProblem> errors;  // every error found, by line, at most kMaxSourceErrors
  // Values that compile, but not quite as written (a value between two levels, a bpm no speed
  // gives exactly), by line.
  std::vector<SourceProblem> warnings;
  bool stoppedEarly = false;  // the limit was reached: more errors may follow
  bool ok() const { return message.empty(); }
};

// A place in the source text: the bytes [begin, end) of the text given to parseSongSource (a
// byte-order mark at its start included).
//
// A written part's span holds exactly the text that compiles to its value, so an editor that
// puts other text of the same kind there changes that value and nothing else of the source's
// meaning (where the cells are reused, the copies change with it):
//   - a parameter: its value token ("300", "1.2kHz", "sawtooth", "150!"), not its mod ends;
//   - a note cell: its token ("C-4", "off", "...");
//   - a command cell: both of its hex tokens with the space between them ("02 FF"); a lane's
//     automation points are its command cells 01..05;
//   - a Phrase cell: its token ("0:+7", "rest");
//   - an OrderList entry: its number (several entries share an order line).
// A cell that `like` or `repeat` takes from another row has the span of the cell it is taken
// from; a parameter of a patch's device that the channel does not give again, the span in the
// patch.
//
// A part the source leaves out has an empty span (begin == end): the offset where a line that
// writes it would be inserted. It is the start of a line (or the end of the text, which may
// then want a line break first), so the inserted text is whole indented lines:
//   - a parameter left out: after the device's last line ("    NAME VALUE\n"), which for a
//     device of a patch is in the patch, or in the channel's own "device NAME" lines when it
//     has them;
//   - a row without a line: before the channel's first row line (or repeat line) that comes
//     after it in the pattern, else after the channel's last line there ("    ROW CELLS\n");
//     when the pattern has no lines for the channel, after the pattern's last line, where
//     "  channel X" and the row would go; after the last line of the text when the pattern has
//     no section;
//   - a Phrase step without a line: before the next step line, else after the Phrase's last
//     line ("  STEP CELLS\n").
struct SourceSpan {
  size_t begin = 0;
  size_t end = 0;
  bool written() const { return end > begin; }
};

// The spans of one channel's cells in one pattern, shaped as ImageChannelCells.
struct CellSpans {
  std::vector<std::vector<SourceSpan>> notes;     // [column][row]
  std::vector<std::vector<SourceSpan>> commands;  // [lane][row]
};

// Where the parts of a song stand in its source: lines for messages about them (1-based; 0
// where the source does not write the part) and byte spans for editors that rewrite them.
struct SourceMap {
  struct Device {
    std::string name;
    int line = 0;                 // the device line
    std::vector<int> paramLines;  // per parameter, in stream order
    int inputsLine = 0;
    std::vector<SourceSpan> paramSpans;  // per parameter, in stream order
  };
  struct Channel {
    std::string name;  // the label: a name, or the channel's number
    int line = 0;
    int noteColumnsLine = 0;
    int lanesLine = 0;
    int volumeLine = 0;
    std::vector<Device> devices;
  };
  std::vector<Channel> channels;
  int speedLine = 0;
  int rowsPerBeatLine = 0;
  std::vector<int> orderLines;                                  // per OrderList entry
  std::vector<SourceSpan> orderSpans;                           // per OrderList entry
  std::vector<int> patternLines;                                // per pattern
  std::vector<std::vector<std::vector<int>>> rowLines;          // [pattern][channel][row]
  std::vector<std::vector<CellSpans>> cellSpans;                // [pattern][channel]
  std::vector<int> phraseLines;                                 // per Phrase
  std::vector<std::vector<int>> stepLines;                      // [phrase][step]
  std::vector<std::vector<std::vector<SourceSpan>>> stepSpans;  // [phrase][column][step]
};

// Reads song source text into `image`. On success the image passes validateSongImage and `map`
// (when given) says where each part of it is written. The reader goes on after an error and
// reports every error it finds, up to kMaxSourceErrors; the image is then empty.
SourceParseResult parseSongSource(std::string_view text, SongImage& image,
                                  SourceMap* map = nullptr);

enum class SourceStyle {
  full,     // every parameter, and every row of a channel that has cells in the pattern
  compact,  // what a hand-written source would say: no parameter at the level a left-out one
            // takes, no empty row, no line that says what leaving it out says
};

enum class ValueForm {
  units,   // values in their units and modes by name where the parameter has them
  levels,  // every value as its plain level
};

// Writes an image (one that passes validateSongImage) as song source text. Every style and
// form reads back to the identical image.
std::string printSongSource(const SongImage& image, SourceStyle style = SourceStyle::full,
                            ValueForm form = ValueForm::units);

// The level a parameter takes when a source leaves it out: 0, or the end of its range nearest
// to 0 when 0 is outside the range.
int64_t omittedLevel(const ParamDescriptor& d);

// Note cell names: 1 -> "C-0", 49 -> "C-4", 58 -> "A-4" (440 Hz), 120 -> "B-9"; 97 is "off", 127
// "cut", 0 "..."; other values print as three decimal digits. Returns the cell text.
std::string noteCellName(uint8_t value);

}  // namespace fg
