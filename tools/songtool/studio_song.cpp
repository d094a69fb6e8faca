/*
 * Compiles song text and turns the edit of one cell into a new text. An edit checks the place,
 * reduces the value to a known form, splices it in where the source map says, then compiles the
 * result in a second StudioSong and reads the cell back. The loaded song stays as it is: an edit
 * takes effect only when its text is given to load. Text, image and map are replaced together,
 * because the spans in the map are offsets into that very text.
 */
#include "tools/songtool/studio_song.h"

#include <cstdio>
#include <nlohmann/json.hpp>
#include <string_view>
#include <utility>

namespace songtool {
namespace {

std::string hex2(uint8_t v) {
  char text[3];
  std::snprintf(text, sizeof text, "%02X", v);
  return text;
}

std::string commandValue(const fg::CommandCell& c) {
  // Only a cell with both bytes zero counts as empty; command 0 with value 5 is still written, as
  // "00 05".
  if (c.command == 0 && c.value == 0) return ".. ..";
  return hex2(c.command) + " " + hex2(c.value);
}

bool isHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
}

// The value as the printer writes it, or empty when it is not a cell value at all. Only these
// forms reach the file, so nothing the page sends can put other text (a line break, a comment,
// another section) into the source.
std::string canonicalValue(const std::string& value, bool command) {
  if (command) {
    // "00 00" becomes ".. .." because commandValue writes the zero cell that way; otherwise the
    // read-back in editCell would not equal the wanted value.
    if (value == ".. .." || value == "00 00") return ".. ..";
    if (value.size() == 5 && isHexDigit(value[0]) && isHexDigit(value[1]) && value[2] == ' ' &&
        isHexDigit(value[3]) && isHexDigit(value[4]))
      return value;
    return {};
  }
  if (value == "..." || value == "off" || value == "cut") return value;
  // Checks the shape only: "E#4" passes here, and the compile and read-back in editCell decide
  // whether it stands. Lower-case letters are refused.
  if (value.size() == 3 && value[0] >= 'A' && value[0] <= 'G' &&
      (value[1] == '-' || value[1] == '#') && value[2] >= '0' && value[2] <= '9')
    return value;
  return {};
}

}  // namespace

bool StudioSong::load(std::string text, std::string& error) {
  // Parsed into locals and moved over only on success, so a text that fails to compile leaves the
  // loaded song whole.
  fg::SongImage image;
  fg::SourceMap map;
  const fg::SourceParseResult parsed = fg::parseSongSource(text, image, &map);
  if (!parsed.ok()) {
    error =
        std::to_string(parsed.line) + ":" + std::to_string(parsed.column) + ": " + parsed.message;
    return false;
  }
  text_ = std::move(text);
  image_ = std::move(image);
  map_ = std::move(map);
  return true;
}

bool StudioSong::validPlace(const CellPlace& p) const {
  if (p.channel < 0 || size_t(p.channel) >= image_.channels.size()) return false;
  if (p.pattern < 0 || size_t(p.pattern) >= image_.patternLengths.size()) return false;
  // The pattern must be known to be in range before its length is looked up, and the channel
  // before its column counts are read below.
  if (p.row < 0 || p.row >= image_.patternLengths[p.pattern]) return false;
  const fg::ImageChannel& c = image_.channels[p.channel];
  return p.column >= 0 && p.column < (p.command ? c.laneCount : c.noteColumnCount);
}

std::string StudioSong::cellValue(const CellPlace& p) const {
  if (!validPlace(p)) return {};
  const fg::ImageChannelCells& cells = image_.cells[p.channel][p.pattern];
  if (p.command) return commandValue(cells.commands[p.column][p.row]);
  return fg::noteCellName(cells.notes[p.column][p.row]);
}

bool StudioSong::editCell(const CellPlace& p, const std::string& value, std::string& newText,
                          std::string& error) const {
  if (!validPlace(p)) {
    error = "no such cell";
    return false;
  }
  const std::string wanted = canonicalValue(value, p.command);
  if (wanted.empty()) {
    error = "not a " + std::string(p.command ? "command" : "note") + " cell value: " + value;
    return false;
  }
  // The map is indexed by pattern and then channel, the image's cells by channel and then pattern;
  // swapping them would read another cell or run past the end.
  const fg::CellSpans& spans = map_.cellSpans[p.pattern][p.channel];
  const fg::SourceSpan span = (p.command ? spans.commands : spans.notes)[p.column][p.row];
  std::string insert;
  if (span.written()) {
    insert = wanted;
  } else {
    // No line writes the row: a whole one goes where the map says, with every other cell of the
    // row as it is, and the channel's (and the pattern's) heading when the pattern has none.
    const fg::ImageChannel& channel = image_.channels[p.channel];
    // For row 4 of a channel with two note columns and one lane, all empty, setting column 0 to
    // C-4 gives "    4 C-4 ... | .. ..". The other cells are read from the compiled image, so
    // writing the whole row does not change them.
    std::string line = "    " + std::to_string(p.row);
    for (int c = 0; c < channel.noteColumnCount; ++c) {
      line += ' ';
      line += (!p.command && c == p.column) ? wanted
                                            : cellValue({p.pattern, p.channel, false, c, p.row});
    }
    if (channel.laneCount > 0) line += " |";
    for (int l = 0; l < channel.laneCount; ++l) {
      line += ' ';
      line +=
          (p.command && l == p.column) ? wanted : cellValue({p.pattern, p.channel, true, l, p.row});
    }
    line += "\n";
    // The headings are put in front from the inside out: first the channel's, when none of its
    // rows has a line in this pattern, then the pattern's, when the map has no line for it.
    bool channelHasLines = false;
    for (int lineNumber : map_.rowLines[p.pattern][p.channel]) channelHasLines |= lineNumber != 0;
    if (!channelHasLines) line = "  channel " + map_.channels[p.channel].name + "\n" + line;
    if (map_.patternLines[p.pattern] == 0)
      line = "\npattern " + std::to_string(p.pattern) + " rows " +
             std::to_string(image_.patternLengths[p.pattern]) + "\n" + line;
    // A file whose last line lacks its line break would otherwise have the new line glued onto
    // that line.
    if (span.begin == text_.size() && !text_.empty() && text_.back() != '\n') line = "\n" + line;
    insert = std::move(line);
  }
  std::string text = text_.substr(0, span.begin) + insert + text_.substr(span.end);
  StudioSong check;
  if (!check.load(text, error)) {
    error = "the edit does not compile: " + error;
    return false;
  }
  // A text that compiles is not enough: the cell must also read back as asked, or the edit is
  // refused and newText stays untouched.
  if (check.cellValue(p) != wanted) {
    error = "this cell comes from another place of the source and cannot be set here";
    return false;
  }
  newText = std::move(text);
  return true;
}

std::string songJson(const StudioSong& song, int version) {
  using nlohmann::json;
  const fg::SongImage& image = song.image();
  json out;
  out["version"] = version;
  out["speed"] = image.speed;
  out["rowsPerBeat"] = image.rowsPerBeat;
  out["master"] = image.masterChannel;
  out["order"] = image.orderList;
  json channels = json::array();
  for (size_t c = 0; c < image.channels.size(); ++c) {
    channels.push_back({{"name", song.map().channels[c].name},
                        {"noteColumns", image.channels[c].noteColumnCount},
                        {"lanes", image.channels[c].laneCount}});
  }
  out["channels"] = std::move(channels);
  json patterns = json::array();
  for (size_t p = 0; p < image.patternLengths.size(); ++p) {
    json pattern;
    pattern["rows"] = image.patternLengths[p];
    json cells = json::array();
    // The image stores channels outside patterns; the page gets them the other way round, as
    // patterns, channels, columns, then rows.
    for (size_t c = 0; c < image.channels.size(); ++c) {
      json notes = json::array();
      json commands = json::array();
      const fg::ImageChannelCells& channel = image.cells[c][p];
      for (const auto& column : channel.notes) {
        json values = json::array();
        for (uint8_t v : column) values.push_back(fg::noteCellName(v));
        notes.push_back(std::move(values));
      }
      for (const auto& lane : channel.commands) {
        json values = json::array();
        for (const fg::CommandCell& v : lane) values.push_back(commandValue(v));
        commands.push_back(std::move(values));
      }
      cells.push_back({{"notes", std::move(notes)}, {"commands", std::move(commands)}});
    }
    pattern["channels"] = std::move(cells);
    patterns.push_back(std::move(pattern));
  }
  out["patterns"] = std::move(patterns);
  return out.dump();
}

}  // namespace songtool
