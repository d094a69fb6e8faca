/*
 * Turns a SongImage into song source text by appending to one string: first the header, then the
 * channels with their patches, the patterns and last the phrases. The compact style and the units
 * form are passed down as two flags. What is left out must be what parseSongSource fills in by
 * itself, so a change to an omission here needs the same default in the reader. Text after a '#'
 * is for people and is dropped on reading. The code indexes cells by the counts in the image
 * without checking them, so the image has to pass validateSongImage first.
 */
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "engine/devices/device_list.h"
#include "songformat/param_units.h"
#include "songformat/song_image_writer.h"
#include "songformat/song_source.h"
#include "songformat/source_vocabulary.h"

namespace fg {
using namespace source_text;
namespace {

// ---------------------------------------------------------------------------------------------
// Printing.

std::string levelText(const ParamDescriptor& d, int64_t level) {
  std::string s = std::to_string(level);
  // The reader refuses a level outside the range unless '!' follows it: with a range of 0..100, a
  // stored 120 is written "120!".
  if (level < d.minimum || level > d.maximum) s += '!';
  return s;
}

// Device lines and inputs lines both take their names from here, so a link finds its device by
// name when the text is read: index 3 of type oscillator is "oscillator3".
std::string deviceName(const ImageDevice& d, size_t index) {
  return std::string(deviceTypeName(d.type)) + std::to_string(index);
}

// lineStart is the offset in `out` where the current line begins. A line already at or past the
// column still gets one space, because a '#' joined to a token would be read as part of that
// token.
void pad(std::string& out, size_t lineStart, size_t column) {
  const size_t width = out.size() - lineStart;
  out.append(width < column ? column - width : 1, ' ');
}

// A level as the source writes it: its mode's name or its value in its unit where it has one
// that reads back to the same level, else the level itself. `unitAllowed` is false where the
// unit reads a parameter the source leaves out.
std::string valueText(const ParamDescriptor& d, const int64_t* levels, int64_t level,
                      bool unitAllowed) {
  if (const char* name = modeName(d, level)) return name;
  if (unitAllowed)
    if (auto text = unitText(d, levels, level)) return *text;
  return levelText(d, level);
}

void printPatch(std::string& out, const ImagePatch& patch, bool compact, bool units) {
  if (patch.version != kPatchVersion)
    out += "  patchVersion " + std::to_string(patch.version) + "\n";
  for (size_t i = 0; i < patch.devices.size(); ++i) {
    const ImageDevice& d = patch.devices[i];
    out += "  device " + deviceName(d, i) + " " + deviceTypeName(d.type) + "\n";
    const auto params = descriptors(d.type);
    const size_t count = std::min(params.size(), d.params.size());
    // Levels and printed flags are filled for the whole device before any line is written, since a
    // value's unit may depend on a parameter that comes later in the list.
    std::vector<int64_t> levels(params.size(), 0);
    std::vector<bool> printed(params.size(), false);
    for (size_t p = 0; p < count; ++p) {
      const ImageParam& slot = d.params[p];
      levels[p] = levelOf(params[p], slot.raw);
      // Ends that differ from the value count as bound even without a controller. The reader sets
      // both ends of a parameter without mod to its value, so leaving mod out would lose them.
      const bool bound =
          params[p].modulatable && (slot.controller != kUnboundController ||
                                    slot.rawAtZero != slot.raw || slot.rawAtOne != slot.raw);
      // What a source that leaves the parameter out gets: the omitted level, unbound.
      printed[p] = !compact || bound || levels[p] != omittedLevel(params[p]);
    }
    for (size_t p = 0; p < count; ++p) {
      const ParamDescriptor& desc = params[p];
      const ImageParam& slot = d.params[p];
      const size_t lineStart = out.size();
      const int64_t level = levels[p];
      const bool bound =
          desc.modulatable && (slot.controller != kUnboundController ||
                               slot.rawAtZero != slot.raw || slot.rawAtOne != slot.raw);
      if (!printed[p]) continue;
      // A unit that reads another parameter is written only where that one is written too:
      // else the reader would choose that parameter's level itself.
      const int governing = desc.meaning ? desc.meaning->dependsOn : -1;
      const bool unitAllowed =
          units && (governing < 0 || (size_t(governing) < count && printed[size_t(governing)]));
      const std::string value =
          units ? valueText(desc, levels.data(), level, unitAllowed) : levelText(desc, level);
      out += "    " + std::string(desc.name) + " " + value;
      // The ends are stored as offsets from the minimum: with a minimum of -50, a stored 20 is
      // level -30.
      const int64_t atZero = int64_t(slot.rawAtZero) + desc.minimum;
      const int64_t atOne = int64_t(slot.rawAtOne) + desc.minimum;
      // Found by comparing texts, because valueText falls back to the plain level when no mode
      // name or unit fits.
      bool inUnits = value != levelText(desc, level);
      if (bound) {
        out += " mod " + (slot.controller == kVelocityController ? std::string("velocity")
                                                                 : std::to_string(slot.controller));
        const std::string from =
            units ? valueText(desc, levels.data(), atZero, unitAllowed) : levelText(desc, atZero);
        const std::string to =
            units ? valueText(desc, levels.data(), atOne, unitAllowed) : levelText(desc, atOne);
        inUnits = inUnits || from != levelText(desc, atZero) || to != levelText(desc, atOne);
        // Appended piece by piece: GCC 12 warns falsely (-Wrestrict) on "x" + std::string.
        out += ' ';
        out += from;
        out += "..";
        out += to;
      }
      // A value written by name or unit gets its plain level as a comment. A plain level with a
      // scale gets its real value instead: level 3 at scale 0.5 shows 1.5.
      if (inUnits) {
        pad(out, lineStart, 36);
        out += "# level " + std::to_string(level);
        if (bound) out += " (" + std::to_string(atZero) + ".." + std::to_string(atOne) + ")";
      } else if (desc.scale != 1.0f && (level != 0 || bound)) {
        pad(out, lineStart, 36);
        out += "# " + realText(double(level) * double(desc.scale));
        if (bound)
          out += " (" + realText(double(atZero) * double(desc.scale)) + " .. " +
                 realText(double(atOne) * double(desc.scale)) + ")";
      }
      out += "\n";
    }
    // Trailing zero links are dropped, while a zero before a used link must stay as "-" to hold
    // its position: links 0, 3 and then zeros print two items, "-" and the name of device 3.
    size_t lastLink = d.links.size();
    while (lastLink > 0 && d.links[lastLink - 1] == 0) --lastLink;
    if (lastLink > 0) {
      out += "    inputs";
      for (size_t k = 0; k < lastLink; ++k) {
        // Device 0 is the patch's output and cannot be an input, so 0 is free to mean no link. A
        // number beyond the device list has no name to print and is kept as "@N".
        const uint8_t link = d.links[k];
        if (link == 0)
          out += " -";
        else if (link < patch.devices.size())
          out += " " + deviceName(patch.devices[link], link);
        else
          out += " @" + std::to_string(link);
      }
      out += "\n";
    }
  }
}

bool channelHasCells(const ImageChannelCells& cells) {
  for (const auto& column : cells.notes)
    for (uint8_t v : column)
      if (v != 0) return true;
  // A command of 0 with a nonzero value still counts as a cell, or that value would be lost.
  for (const auto& lane : cells.commands)
    for (const CommandCell& c : lane)
      if (c.command != 0 || c.value != 0) return true;
  return false;
}

// `row` must be below the length of each column and lane; it is not checked here.
bool rowHasCells(const ImageChannelCells& cells, size_t row) {
  for (const auto& column : cells.notes)
    if (column[row] != 0) return true;
  for (const auto& lane : cells.commands)
    if (lane[row].command != 0 || lane[row].value != 0) return true;
  return false;
}

std::string commandText(const CommandCell& c) {
  // An empty cell is still two tokens, because the reader expects exactly two per lane. A
  // half-empty cell is written in hex, as in "00 20".
  if (c.command == 0 && c.value == 0) return ".. ..";
  return hex2(c.command) + " " + hex2(c.value);
}

std::string signedText(int v) {
  char s[16];
  std::snprintf(s, sizeof s, "%+d", v);
  return s;
}

// "rest" and "off" stand only for steps whose note index and octave are 0; otherwise the numbers
// are written so that those fields survive. Note 1, semitone 7, octave -1 gives "1:+7:-1".
std::string phraseCellText(const ImagePhraseStep& s) {
  if (s.noteIndex == 0 && s.octave == 0 && s.semitone == kPhraseRest) return "rest";
  if (s.noteIndex == 0 && s.octave == 0 && s.semitone == kPhraseRelease) return "off";
  std::string t = std::to_string(s.noteIndex) + ":" + signedText(s.semitone);
  if (s.octave != 0) {
    t += ':';
    t += signedText(s.octave);
  }
  return t;
}

// The start of a pattern row or Phrase step line: its number, right-aligned in five columns.
std::string lineNumber(size_t n) {
  char number[8];
  std::snprintf(number, sizeof number, "%5zu", n);
  return std::string("  ") + number + " ";
}

}  // namespace

std::string noteCellName(uint8_t value) {
  if (value == 0) return "...";
  // Tested before the names: the formula below would turn 97 into "C-8" (96 % 12 = 0, 96 / 12 =
  // 8), which the reader refuses. For 58 it gives 57 % 12 = 9 and 57 / 12 = 4, "A-4".
  if (value == kNoteOff) return "off";
  if (value == kNoteCut) return "cut";
  if (noteHasName(value))
    return std::string(kNoteLetters[(value - 1) % 12]) + char('0' + (value - 1) / 12);
  // Three digits and the terminator fill the buffer exactly, as the value is at most 255. The
  // reader takes leading zeros as decimal.
  char s[4];
  std::snprintf(s, sizeof s, "%03d", value);
  return s;
}

namespace {

// The first lines: the speed (with its tempo), rows per beat, the MasterChannel, the OrderList.
void printHeader(std::string& out, const SongImage& image, bool compact) {
  out += "# Fernglow song source (see docs/song-source-format.md)\n";
  out += "speed " + std::to_string(image.speed);
  // A speed or rowsPerBeat of 0 would divide by zero, so no tempo is shown. Speed 25 with 4 rows
  // per beat gives 2646000 / 15000 = 176.4 BPM. The padding shrinks as the speed gains digits,
  // which keeps the '#' in one column.
  if (image.speed > 0 && image.rowsPerBeat > 0) {
    const double bpm = 44100.0 * 60.0 / (150.0 * image.rowsPerBeat * image.speed);
    char tempo[48];
    std::snprintf(tempo, sizeof tempo, "%*s# %.4g BPM",
                  int(image.speed < 10    ? 12
                      : image.speed < 100 ? 11
                                          : 10),
                  "", bpm);
    out += tempo;
  }
  out += "\n";
  out += "rowsPerBeat " + std::to_string(image.rowsPerBeat) + "\n";
  out += "master " + std::to_string(image.masterChannel) + "\n";
  // An empty list prints a bare "order" in full style, which reads back as no entries.
  if (!compact || !image.orderList.empty()) {
    out += "order";
    for (uint8_t p : image.orderList) {
      out += ' ';
      out += std::to_string(p);
    }
    out += "\n";
  }
}

// A channel section: its columns, lanes and volume, then its patch.
void printChannel(std::string& out, const ImageChannel& c, size_t ch, bool compact, bool units) {
  // The reader accepts a number as label only when it equals the count of channels read so far, so
  // channels must be printed in index order without gaps.
  out += "\nchannel " + std::to_string(ch) + "\n";
  if (!compact || c.noteColumnCount != kDefaultNoteColumns)
    out += "  noteColumns " + std::to_string(c.noteColumnCount) + "\n";
  if (c.laneCount > 0) {
    out += "  lanes";
    for (int j = 0; j < c.laneCount; ++j) {
      const uint8_t id = c.laneController[size_t(j)];
      out += ' ';
      out += id == kLaneUnbound ? std::string("none") : std::to_string(id);
    }
    out += "\n";
  }
  if (!compact || c.volume != kDefaultVolume) {
    out += "  volume " + std::to_string(c.volume);
    // The comment shows the volume as a fraction of 255: 51 is 0.2.
    out += "                  # " + realText(c.volume / 255.0) + "\n";
  }
  printPatch(out, c.patch, compact, units);
}

// One row of a channel's cells in a pattern: the note cells, then after a bar the commands.
void printRow(std::string& out, const ImageChannelCells& cells, size_t row) {
  out += lineNumber(row);
  for (const auto& column : cells.notes) {
    out += ' ';
    out += noteCellName(column[row]);
  }
  // The bar separates notes from commands when the reader counts cells; a channel without lanes
  // has no bar and no command tokens.
  if (!cells.commands.empty()) {
    out += " |";
    for (const auto& lane : cells.commands) {
      out += ' ';
      out += commandText(lane[row]);
    }
  }
  out += "\n";
}

// A pattern section: the rows of every channel that has cells in it.
void printPattern(std::string& out, const SongImage& image, size_t p, bool compact) {
  const size_t rows = image.patternLengths[p];
  // A pattern that is not played and has no rows is what a source without its section gets.
  const bool played =
      std::find(image.orderList.begin(), image.orderList.end(), p) != image.orderList.end();
  // A played pattern is kept even with no rows, because the reader reports an error for an order
  // entry whose pattern has no section.
  if (compact && rows == 0 && !played) return;
  out += "\npattern " + std::to_string(p) + " rows " + std::to_string(rows) + "\n";
  for (size_t ch = 0; ch < image.cells.size(); ++ch) {
    if (p >= image.cells[ch].size()) continue;
    const ImageChannelCells& cells = image.cells[ch][p];
    // This holds in full style too: the reader sizes each channel's cells to zeros before it reads
    // any rows.
    if (!channelHasCells(cells)) continue;
    out += "  channel " + std::to_string(ch) + "\n";
    for (size_t row = 0; row < rows; ++row) {
      if (compact && !rowHasCells(cells, row)) continue;
      printRow(out, cells, row);
    }
  }
}

// A Phrase section: its header, and its steps unless every one is a rest.
void printPhrase(std::string& out, const ImagePhrase& ph, size_t i, bool compact) {
  out += "\nphrase " + std::to_string(i) + " length " + std::to_string(ph.length) + " columns " +
         std::to_string(ph.columnCount) + " stepsPerBeat " + std::to_string(ph.stepsPerBeat) + "\n";
  bool anyPlayed = false;
  for (const auto& column : ph.columns)
    for (const ImagePhraseStep& s : column)
      if (phraseCellText(s) != "rest") anyPlayed = true;
  // The header alone is enough here, since the reader fills a phrase with rests before it reads
  // the steps.
  if (!anyPlayed) return;
  for (size_t step = 0; step < ph.length; ++step) {
    if (compact && std::all_of(ph.columns.begin(), ph.columns.end(), [step](const auto& column) {
          return phraseCellText(column[step]) == "rest";
        }))
      continue;
    out += lineNumber(step);
    for (const auto& column : ph.columns) {
      std::string cell = phraseCellText(column[step]);
      out += " " + cell;
      // Short cells are filled to 8 characters so that columns line up; longer ones are not cut,
      // and the space before each cell keeps them apart.
      if (cell.size() < 8) out.append(8 - cell.size(), ' ');
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    out += "\n";
  }
}

}  // namespace

std::string printSongSource(const SongImage& image, SourceStyle style, ValueForm form) {
  const bool compact = style == SourceStyle::compact;
  const bool units = form == ValueForm::units;
  std::string out;
  printHeader(out, image, compact);
  for (size_t ch = 0; ch < image.channels.size(); ++ch)
    printChannel(out, image.channels[ch], ch, compact, units);
  for (size_t p = 0; p < image.patternLengths.size(); ++p) printPattern(out, image, p, compact);
  for (size_t i = 0; i < image.phrases.size(); ++i) {
    // A Phrase below the last one that a source leaves out is empty in every field.
    const ImagePhrase& ph = image.phrases[i];
    // The last phrase is printed even when empty, because the reader sizes the list by the highest
    // number it meets: with three phrases, leaving out "phrase 2" would give back a shorter list.
    if (compact && i + 1 < image.phrases.size() && ph.length == 0 && ph.columnCount == 0 &&
        ph.stepsPerBeat == 0)
      continue;
    printPhrase(out, ph, i, compact);
  }
  return out;
}

}  // namespace fg
