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
#include "songformat/song_shape.h"
#include "songformat/song_source.h"
#include "songformat/source_vocabulary.h"

namespace fg {
using namespace source_text;
namespace {

// ---------------------------------------------------------------------------------------------
// Reading.
//
// The reader goes on after an error: each line (and each item of a line, where the items stand
// alone) is read on its own, and what a broken line would have defined is marked as unknown so
// that the lines depending on it are skipped instead of reported again. Every error names its
// line and the column of the token at fault.

struct Line {
  int number = 0;
  bool indented = false;
  std::string_view raw;  // the whole line, for columns
  std::vector<std::string_view> tokens;
  const char* next = nullptr;  // where the following line starts (or the end of the text)
};

struct Section {
  Line header;
  std::vector<Line> body;
  bool skipped = false;  // its header line is broken: the body is not read
};

struct SourceError {
  int line;
  int column;
  std::string message;
};

// Thrown once the error limit is reached: the reading stops.
struct TooManyErrors {};

// The 1-based column of a token of the line (a view into Line.raw); the line's first token
// when the token is not part of the line.
int columnOf(const Line& line, std::string_view token) {
  const char* begin = line.raw.data();
  const char* end = begin + line.raw.size();
  if (token.data() >= begin && token.data() <= end) return int(token.data() - begin) + 1;
  if (!line.tokens.empty()) return int(line.tokens[0].data() - begin) + 1;
  return 1;
}

[[noreturn]] void fail(const Line& line, std::string_view token, std::string message) {
  throw SourceError{line.number, columnOf(line, token), std::move(message)};
}
// An error of the line as a whole: at its first token.
[[noreturn]] void fail(const Line& line, std::string message) {
  fail(line, std::string_view(), std::move(message));
}

std::string quoted(std::string_view s) {
  return "'" + std::string(s) + "'";
}

// Splits the text into lines of tokens. A token that starts with '#' begins a comment (a '#'
// inside a token, as in C#4, does not).
std::vector<Line> splitLines(std::string_view text) {
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  std::vector<Line> lines;
  int number = 0;
  size_t pos = 0;
  while (pos <= text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view raw = text.substr(pos, end - pos);
    ++number;
    pos = end + 1;
    const char* next = text.data() + std::min(pos, text.size());
    if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
    Line line;
    line.number = number;
    line.raw = raw;
    line.next = next;
    line.indented = !raw.empty() && (raw[0] == ' ' || raw[0] == '\t');
    size_t i = 0;
    while (i < raw.size()) {
      while (i < raw.size() && (raw[i] == ' ' || raw[i] == '\t')) ++i;
      if (i >= raw.size() || raw[i] == '#') break;
      size_t j = i;
      while (j < raw.size() && raw[j] != ' ' && raw[j] != '\t') ++j;
      line.tokens.push_back(raw.substr(i, j - i));
      i = j;
    }
    if (!line.tokens.empty()) lines.push_back(std::move(line));
    if (end == text.size()) break;
  }
  return lines;
}

std::optional<int64_t> parseInteger(std::string_view s) {
  if (s.empty()) return std::nullopt;
  bool negative = false;
  if (s[0] == '-' || s[0] == '+') {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  int base = 10;
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    base = 16;
    s.remove_prefix(2);
  }
  if (s.empty()) return std::nullopt;
  int64_t v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v, base);
  if (ec != std::errc() || end != s.data() + s.size() || v < 0) return std::nullopt;
  return negative ? -v : v;
}

int64_t integerIn(const Line& line, std::string_view token, int64_t lo, int64_t hi,
                  const std::string& what) {
  const auto v = parseInteger(token);
  if (!v) fail(line, token, what + " must be a whole number, found " + quoted(token));
  if (*v < lo || *v > hi)
    fail(line, token,
         what + " must be " + std::to_string(lo) + ".." + std::to_string(hi) + ", found " +
             std::string(token));
  return *v;
}

// A key followed by its value in a header line of keys and values ("rows 16").
std::map<std::string_view, std::string_view> keyValues(
    const Line& line, size_t first, std::initializer_list<std::string_view> keys) {
  std::map<std::string_view, std::string_view> out;
  for (size_t i = first; i < line.tokens.size(); i += 2) {
    const std::string_view key = line.tokens[i];
    if (std::find(keys.begin(), keys.end(), key) == keys.end()) {
      std::string known;
      for (auto k : keys) known += (known.empty() ? "" : ", ") + std::string(k);
      fail(line, key,
           "unknown item " + quoted(key) + " in the " + std::string(line.tokens[0]) +
               " line (expected " + known + ")");
    }
    if (i + 1 >= line.tokens.size()) fail(line, key, std::string(key) + " needs a value");
    if (out.count(key)) fail(line, key, std::string(key) + " is given twice");
    out[key] = line.tokens[i + 1];
  }
  for (auto k : keys)
    if (!out.count(k))
      fail(line, "the " + std::string(line.tokens[0]) + " line needs " + std::string(k));
  return out;
}

// A parameter level or modulation end as written: a whole number is the level itself, a number
// with a decimal point is the real value, which must be a whole number of scale steps. A
// trailing '!' allows a level outside the descriptor's range (the field may still hold it).
struct WrittenLevel {
  int64_t level = 0;
  bool forced = false;
  // A value in a unit: its level is found once the device's other levels are known.
  std::optional<UnitValue> unit;
};

WrittenLevel parseLevel(const Line& line, std::string_view token, const ParamDescriptor& d) {
  WrittenLevel out;
  if (!token.empty() && isIdentifierStart(token[0]) && d.meaning && !d.meaning->modes.empty()) {
    const auto mode = modeLevel(d, token);
    if (!mode)
      fail(line, token,
           std::string(d.name) + " has no mode " + quoted(token) + "; its modes are " +
               modeList(d) + " (or a level " + std::to_string(d.minimum) + ".." +
               std::to_string(d.maximum) + ")");
    out.level = *mode;
    return out;
  }
  const UnitParse unit = parseUnitValue(token);
  if (!unit.error.empty()) fail(line, token, unit.error);
  if (unit.value) {
    out.unit = unit.value;
    return out;
  }
  std::string_view s = token;
  if (!s.empty() && s.back() == '!') {
    out.forced = true;
    s.remove_suffix(1);
  }
  const std::string what = std::string("the value of ") + d.name;
  std::string_view digits = s;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) digits.remove_prefix(1);
  const bool hex = digits.size() > 1 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X');
  if (!hex && digits.find_first_of(".eE") != std::string_view::npos) {
    if (s[0] != '-') s = digits;  // from_chars takes a '-' but no '+'
    digits = s;
    double real = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), real);
    if (ec != std::errc() || end != digits.data() + digits.size() || !std::isfinite(real))
      fail(line, token, what + " must be a number, found " + quoted(token));
    const double scale = double(d.scale);
    if (!(std::fabs(real / scale) < 9.0e18))
      fail(line, token, what + " is far outside its range: " + quoted(token));
    const int64_t level = std::llround(real / scale);
    if (!levelOfValue(d, real)) {
      char near[64];
      std::snprintf(near, sizeof near, "%.6g", double(level) * scale);
      fail(line, token,
           std::string(token) + " is not a whole number of steps of " + d.name + " (steps of " +
               realText(scale) + "); the nearest is level " + std::to_string(level) + " = " + near);
    }
    out.level = level;
  } else {
    const auto v = parseInteger(s);
    if (!v) fail(line, token, what + " must be a number, found " + quoted(token));
    out.level = *v;
  }
  return out;
}

void checkRange(const Line& line, std::string_view token, const WrittenLevel& w,
                const ParamDescriptor& d, const std::string& what) {
  if (w.forced || (w.level >= d.minimum && w.level <= d.maximum)) return;
  fail(line, token,
       what + " is " + std::to_string(w.level) + ", the range of " + d.name + " is " +
           std::to_string(d.minimum) + ".." + std::to_string(d.maximum) + " (write " +
           std::to_string(w.level) + "! to store it anyway)");
}

// The stored value of a level, or fails when the field cannot hold it.
uint32_t storedOf(const Line& line, std::string_view token, int64_t level, const ParamDescriptor& d,
                  int bytesWide, const std::string& what) {
  if (bytesWide >= 4) {
    if (level < INT32_MIN || level > INT32_MAX)
      fail(line, token, what + " " + std::to_string(level) + " does not fit a 32-bit field");
    return uint32_t(int32_t(level)) - uint32_t(d.minimum);
  }
  const int64_t stored = level - d.minimum;
  const int64_t maximum = (int64_t(1) << (8 * bytesWide)) - 1;
  if (stored < 0 || stored > maximum)
    fail(line, token,
         what + " " + std::to_string(level) + " cannot be stored: the field of " + d.name +
             " holds levels " + std::to_string(d.minimum) + ".." +
             std::to_string(d.minimum + maximum));
  return uint32_t(stored);
}

// A parameter value or modulation end written in a unit, waiting for the device's other levels.
struct PendingUnit {
  enum Part { value, atZero, atOne };
  Line line;
  std::string_view token;
  size_t param;
  Part part;
  UnitValue unit;
};

struct DeviceSource {
  Line header;
  std::string name;
  bool known = true;  // false: the device line is broken; its lines are not read
  ImageDevice device;
  std::vector<int> paramLine;       // 0 = not given
  std::vector<uint8_t> modWritten;  // per parameter: its line has mod
  std::vector<PendingUnit> pending;
  std::optional<Line> inputs;
  // A device of a patch the channel uses: the channel may give its parameters and inputs again,
  // once each, in place of the patch's.
  bool fromPatch = false;
  std::vector<uint8_t> inherited;  // per parameter: given by the patch, not yet by the channel
  bool inputsInherited = false;
  std::vector<SourceSpan> valueSpans;  // per parameter: its value token when given
  const char* insertAt = nullptr;      // after the device's last line: where a parameter would go
};

struct ChannelSource {
  Line header;
  std::string name;  // empty when the label is a number
  std::optional<Line> versionLine;
  int noteColumnsLine = 0;
  int lanesLine = 0;
  int volumeLine = 0;
  // False when the line that sets them is broken: rows of the channel are then not checked.
  bool columnsKnown = true;
  bool lanesKnown = true;
  ImageChannel channel;
  std::vector<DeviceSource> devices;
  // The device the following parameter and inputs lines belong to; -1 after a uses line, until
  // a device line names one.
  int current = -1;
  std::string uses;  // the patch the channel uses, empty for none
};

// A channel's cells in one pattern: its rows, or with like >= 0 the cells of the same channel in
// pattern `like` and the rows that change them.
struct CellBlock {
  int pattern = 0;
  int channel = 0;
  Line header;
  int like = -1;
  std::vector<Line> rows;  // row lines and repeat lines, in order
  enum State { unread, reading, read } state = unread;
};

// A patch: devices written once, at the left margin as "patch NAME", which channels copy with
// "uses NAME".
struct PatchSource {
  const Section* section = nullptr;
  bool used = false;
};

class SourceReader {
 public:
  SourceReader(std::string_view text, SourceMap* map)
      : lines_(splitLines(text)), map_(map), base_(text.data()), end_(text.data() + text.size()) {}

  // Reads the whole text; the errors found are in errors(), at most kMaxSourceErrors of them.
  void read(SongImage& image) {
    try {
      groupSections();
      readHeader(image);
      readChannels(image);
      guard([&] { resolveMaster(image); });
      readPatterns(image);
      readPhrases(image);
      if (errors_.empty()) {
        const std::string problem = validateSongImage(image);
        if (!problem.empty()) errors_.push_back({lastLine(), 1, problem});
      }
    } catch (const TooManyErrors&) {
      stoppedEarly_ = true;
    }
  }

  std::vector<SourceError>& errors() { return errors_; }
  std::vector<SourceError>& warnings() { return warnings_; }
  bool stoppedEarly() const { return stoppedEarly_; }

 private:
  int lastLine() const { return lines_.empty() ? 1 : lines_.back().number; }

  // Spans: offsets into the text the reader was given.
  static constexpr SourceSpan kUnset{SIZE_MAX, SIZE_MAX};  // not yet known while reading
  SourceSpan spanOf(std::string_view token) const {
    const size_t begin = size_t(token.data() - base_);
    return {begin, begin + token.size()};
  }
  SourceSpan spanOf(std::string_view first, std::string_view last) const {
    return {size_t(first.data() - base_), size_t(last.data() + last.size() - base_)};
  }
  SourceSpan insertionAt(const char* at) const {
    const size_t offset = size_t(at - base_);
    return {offset, offset};
  }

  // Runs one independent piece of reading; an error is recorded and the reading goes on.
  // Returns false after an error.
  template <typename F>
  bool guard(F&& f) {
    try {
      f();
      return true;
    } catch (const SourceError& e) {
      // A patch's lines are read for every channel that uses it: their errors count once.
      const bool again = std::any_of(errors_.begin(), errors_.end(), [&](const SourceError& o) {
        return o.line == e.line && o.column == e.column && o.message == e.message;
      });
      if (!again) errors_.push_back(e);
      if (errors_.size() >= size_t(kMaxSourceErrors)) throw TooManyErrors{};
      return false;
    }
  }

  void groupSections() {
    static const std::string_view kTop[] = {"speed",   "bpm",     "rowsPerBeat", "master", "order",
                                            "channel", "pattern", "phrase",      "patch",  "end"};
    // After a broken top line or a misplaced indented line, the indented lines that follow
    // belong to nothing that can be read and are passed over.
    bool skipping = false;
    for (Line& line : lines_) {
      if (line.indented) {
        if (skipping) continue;
        guard([&] {
          if (sections_.empty()) {
            skipping = true;
            fail(line,
                 "this line is indented but no section is open (sections start at the left "
                 "margin)");
          }
          const std::string_view open = sections_.back().header.tokens[0];
          if (open != "channel" && open != "pattern" && open != "phrase" && open != "patch") {
            skipping = true;
            fail(line, "this line is indented, but " + std::string(open) +
                           " takes no indented lines (only channel, pattern, phrase and patch do)");
          }
          sections_.back().body.push_back(line);
        });
        continue;
      }
      const std::string_view kw = line.tokens[0];
      skipping = false;
      guard([&] {
        if (std::find(std::begin(kTop), std::end(kTop), kw) == std::end(kTop)) {
          skipping = true;
          fail(line, kw,
               "unknown keyword " + quoted(kw) +
                   " at the left margin (expected speed, bpm, rowsPerBeat, master, order, "
                   "channel, pattern, phrase or patch; lines inside a section are indented)");
        }
        if (kw == "end") {
          // end closes a patch; what follows it at the left margin opens the next section.
          if (sections_.empty() || sections_.back().header.tokens[0] != "patch") {
            skipping = true;
            fail(line, kw, "end closes a patch section, but no patch is open");
          }
          if (line.tokens.size() > 1) fail(line, line.tokens[1], "end takes nothing after it");
        }
        sections_.push_back(Section{line, {}});
      });
    }
  }

  void readHeader(SongImage& image) {
    std::map<std::string_view, int> seen;
    for (const Section& s : sections_) {
      const Line& line = s.header;
      const std::string_view kw = line.tokens[0];
      if (kw != "speed" && kw != "bpm" && kw != "rowsPerBeat" && kw != "master" && kw != "order")
        continue;
      if (kw == "order") {
        for (size_t i = 1; i < line.tokens.size() && !orderTooLong_; ++i) {
          const bool ok = guard([&] {
            if (image.orderList.size() >= size_t(kMaxOrderLength)) {
              orderTooLong_ = true;
              fail(line, line.tokens[i],
                   "the order list is longer than " + std::to_string(kMaxOrderLength) + " entries");
            }
            image.orderList.push_back(
                uint8_t(integerIn(line, line.tokens[i], 0, 255, "an order list entry")));
            orderEntries_.push_back({line, line.tokens[i]});
          });
          if (!ok) orderKnown_ = false;
        }
        continue;
      }
      const bool ok = guard([&] {
        if (seen.count(kw))
          fail(
              line, kw,
              std::string(kw) + " is given twice (first at line " + std::to_string(seen[kw]) + ")");
        seen[kw] = line.number;
        if (line.tokens.size() != 2)
          fail(line, line.tokens.size() > 2 ? line.tokens[2] : kw,
               std::string(kw) + " takes one value");
        if (kw == "speed") {
          image.speed = uint8_t(integerIn(line, line.tokens[1], 0, 255, "the speed"));
        } else if (kw == "rowsPerBeat") {
          image.rowsPerBeat = uint8_t(integerIn(line, line.tokens[1], 0, 255, "rowsPerBeat"));
        } else if (kw == "bpm") {
          bpmLine_ = line;
        } else {
          masterLine_ = line;
        }
      });
      if (!ok && kw == "master") masterBroken_ = true;
    }
    if (map_) {
      for (const auto& entry : orderEntries_) {
        map_->orderLines.push_back(entry.first.number);
        map_->orderSpans.push_back(spanOf(entry.second));
      }
      map_->speedLine = seen.count("speed") ? seen["speed"] : 0;
      map_->rowsPerBeatLine = seen.count("rowsPerBeat") ? seen["rowsPerBeat"] : 0;
    }
    const Line end = endLine();
    if (bpmLine_)
      guard([&] {
        if (seen.count("speed"))
          fail(*bpmLine_, bpmLine_->tokens[0],
               "the tempo is given twice: as speed (line " + std::to_string(seen["speed"]) +
                   ") and as bpm; write one of them");
        if (seen.count("rowsPerBeat")) image.speed = speedForBpm(*bpmLine_, image.rowsPerBeat);
      });
    for (const char* kw : {"rowsPerBeat", "master"})
      if (!seen.count(kw))
        guard([&] { fail(end, "the song has no " + std::string(kw) + " line"); });
    if (!seen.count("speed") && !bpmLine_)
      guard([&] { fail(end, "the song has no speed line (or bpm line)"); });
    speed_ = image.speed;
    rowsPerBeat_ = image.rowsPerBeat;
  }

  // The speed whose tempo comes nearest to `bpm N`: a row is speed Blocks of 150 frames, so
  // a beat of R rows lasts speed x 150 x R / 44100 s. A tempo no speed gives exactly is
  // warned of, with the speeds on either side of it.
  uint8_t speedForBpm(const Line& line, int rowsPerBeat) {
    const std::string_view token = line.tokens[1];
    double bpm = 0;
    const auto [end, ec] = std::from_chars(token.data(), token.data() + token.size(), bpm);
    if (ec != std::errc() || end != token.data() + token.size() || !(bpm > 0) ||
        !std::isfinite(bpm))
      fail(line, token, "bpm must be a number of beats per minute above 0, found " + quoted(token));
    if (rowsPerBeat == 0) fail(line, token, "bpm needs rowsPerBeat of at least 1");
    const auto tempo = [&](int speed) { return 44100.0 * 60.0 / (150.0 * rowsPerBeat * speed); };
    int best = 1;
    for (int speed = 2; speed <= 255; ++speed)
      if (std::fabs(tempo(speed) - bpm) < std::fabs(tempo(best) - bpm)) best = speed;
    if (std::fabs(tempo(best) - bpm) <= 1e-9 * bpm) return uint8_t(best);
    // The other side: a larger speed is a slower tempo.
    const int other = tempo(best) < bpm ? best - 1 : best + 1;
    char text[160];
    if (other >= 1 && other <= 255)
      std::snprintf(text, sizeof text,
                    "bpm %s with %d rows per beat: speed %d gives %.1f BPM, speed %d %.1f BPM",
                    std::string(token).c_str(), rowsPerBeat, best, tempo(best), other,
                    tempo(other));
    else
      std::snprintf(text, sizeof text, "bpm %s with %d rows per beat: speed %d gives %.1f BPM",
                    std::string(token).c_str(), rowsPerBeat, best, tempo(best));
    warnings_.push_back({line.number, columnOf(line, token), text});
    return uint8_t(best);
  }

  // Where an error about something missing from the whole song is reported: the last line.
  Line endLine() const {
    if (!lines_.empty()) return lines_.back();
    Line line;
    line.number = 1;
    return line;
  }

  void readPatches() {
    for (const Section& s : sections_) {
      if (s.header.tokens[0] != "patch") continue;
      const Line& line = s.header;
      guard([&] {
        if (line.tokens.size() != 2)
          fail(line, line.tokens.size() > 2 ? line.tokens[2] : line.tokens[0],
               "patch takes one name: patch NAME");
        const std::string_view name = line.tokens[1];
        if (!isIdentifier(name))
          fail(line, name,
               "a patch name starts with a letter and has letters, digits, '_' or '-'; found " +
                   quoted(name));
        if (const auto it = patches_.find(std::string(name)); it != patches_.end())
          fail(line, name,
               "there is already a patch " + std::string(name) + " (line " +
                   std::to_string(it->second.section->header.number) + ")");
        for (const Line& body : s.body) {
          const std::string_view kw = body.tokens[0];
          if (kw == "noteColumns" || kw == "lanes" || kw == "volume" || kw == "patchVersion" ||
              kw == "uses")
            guard([&] {
              fail(body, kw,
                   std::string(kw) +
                       " belongs to a channel; a patch holds devices, their parameters and "
                       "inputs");
            });
        }
        patches_[std::string(name)] = PatchSource{&s};
      });
    }
  }

  // A patch that no channel uses is still read once, for its errors.
  void readUnusedPatches() {
    for (auto& [name, patch] : patches_) {
      if (patch.used) continue;
      ChannelSource scratch;
      std::map<std::string_view, int> seen;
      for (const Line& line : patch.section->body) readChannelLine(line, scratch, seen);
    }
  }

  void readChannels(SongImage& image) {
    readPatches();
    for (const Section& s : sections_) {
      if (s.header.tokens[0] != "channel") continue;
      const Line& line = s.header;
      ChannelSource cs;
      cs.header = line;
      cs.channel.noteColumnCount = kDefaultNoteColumns;
      cs.channel.volume = kDefaultVolume;
      guard([&] {
        if (channels_.size() >= size_t(kMaxChannels))
          fail(line, "the song has more than " + std::to_string(kMaxChannels) + " channels");
        if (line.tokens.size() != 2)
          fail(line, line.tokens.size() > 2 ? line.tokens[2] : line.tokens[0],
               "channel takes one label: a name or its number");
        const std::string_view label = line.tokens[1];
        if (isIdentifier(label)) {
          for (const ChannelSource& other : channels_)
            if (other.name == label)
              fail(line, label,
                   "there is already a channel " + std::string(label) + " (line " +
                       std::to_string(other.header.number) + ")");
          cs.name = std::string(label);
        } else {
          const auto n = parseInteger(label);
          if (!n || *n != int64_t(channels_.size()))
            fail(line, label,
                 "a channel is labelled by a name or by its number, here " +
                     std::to_string(channels_.size()) + "; found " + quoted(label));
        }
      });
      readChannelBody(s, cs);
      channels_.push_back(std::move(cs));
    }
    readUnusedPatches();
    for (size_t i = 0; i < channels_.size(); ++i) {
      finishPatch(channels_[i], i);
      image.channels.push_back(channels_[i].channel);
    }
  }

  void readChannelBody(const Section& s, ChannelSource& cs) {
    std::map<std::string_view, int> seen;
    for (const Line& line : s.body) readChannelLine(line, cs, seen);
  }

  // One line of a channel (or of the patch it uses); `seen` holds the channel settings given.
  void readChannelLine(const Line& line, ChannelSource& cs, std::map<std::string_view, int>& seen) {
    const std::string_view kw = line.tokens[0];
    const bool channelKeyword = kw == "noteColumns" || kw == "lanes" || kw == "volume" ||
                                kw == "patchVersion" || kw == "uses";
    if (!channelKeyword && kw != "device" && cs.current >= 0) {
      if (!cs.devices[size_t(cs.current)].known) return;  // a line of a broken device
      cs.devices[size_t(cs.current)].insertAt = line.next;
    }
    const bool ok = guard([&] {
      if (channelKeyword) {
        if (seen.count(kw))
          fail(line, kw,
               std::string(kw) + " is given twice for this channel (first at line " +
                   std::to_string(seen[kw]) + ")");
        seen[kw] = line.number;
      }
      if (kw == "noteColumns") {
        cs.noteColumnsLine = line.number;
        if (line.tokens.size() != 2)
          fail(line, line.tokens.size() > 2 ? line.tokens[2] : kw, "noteColumns takes one value");
        cs.channel.noteColumnCount =
            uint8_t(integerIn(line, line.tokens[1], 0, kMaxNoteColumns, "noteColumns"));
      } else if (kw == "lanes") {
        cs.lanesLine = line.number;
        if (line.tokens.size() - 1 > size_t(kMaxLanes))
          fail(line, line.tokens[kMaxLanes + 1],
               "a channel has at most " + std::to_string(kMaxLanes) + " lanes");
        cs.channel.laneCount = uint8_t(line.tokens.size() - 1);
        for (size_t j = 1; j < line.tokens.size(); ++j)
          guard([&] {
            cs.channel.laneController[j - 1] =
                line.tokens[j] == "none"
                    ? kLaneUnbound
                    : uint8_t(integerIn(line, line.tokens[j], 0, 255, "a lane's controller"));
          });
      } else if (kw == "volume") {
        cs.volumeLine = line.number;
        if (line.tokens.size() != 2)
          fail(line, line.tokens.size() > 2 ? line.tokens[2] : kw, "volume takes one value");
        cs.channel.volume = uint8_t(integerIn(line, line.tokens[1], 0, 255, "the volume"));
      } else if (kw == "patchVersion") {
        if (line.tokens.size() != 2)
          fail(line, line.tokens.size() > 2 ? line.tokens[2] : kw, "patchVersion takes one value");
        cs.channel.patch.version = uint8_t(integerIn(line, line.tokens[1], 0, 255, "patchVersion"));
        cs.versionLine = line;
      } else if (kw == "uses") {
        readUses(line, cs);
      } else if (kw == "device") {
        readDevice(line, cs);
      } else if (cs.current < 0) {
        if (!cs.uses.empty())
          fail(line, kw,
               "after uses " + cs.uses +
                   ", a line that changes a device of the patch follows "
                   "device NAME, which names the device");
        fail(line, kw,
             "unknown channel item " + quoted(kw) +
                 " (expected noteColumns, lanes, volume, patchVersion, uses or device)");
      } else if (kw == "inputs") {
        DeviceSource& ds = cs.devices[size_t(cs.current)];
        if (ds.inputs && !ds.inputsInherited)
          fail(line, kw,
               "device " + ds.name + " has a second inputs line (first at line " +
                   std::to_string(ds.inputs->number) + ")");
        ds.inputs = line;
        ds.inputsInherited = false;
      } else {
        readParamLine(line, cs.devices[size_t(cs.current)]);
      }
    });
    if (!ok && kw == "noteColumns") cs.columnsKnown = false;
    if (!ok && kw == "lanes") cs.lanesKnown = false;
  }

  // uses NAME: the patch's lines are read here as if the channel held them; its devices may then
  // be changed under device NAME lines that name them.
  void readUses(const Line& line, ChannelSource& cs) {
    if (line.tokens.size() != 2)
      fail(line, line.tokens.size() > 2 ? line.tokens[2] : line.tokens[0],
           "uses takes the name of a patch: uses NAME");
    const std::string name(line.tokens[1]);
    const auto it = patches_.find(name);
    if (it == patches_.end()) {
      std::string known;
      for (const auto& [n, patch] : patches_) known += (known.empty() ? "" : ", ") + n;
      fail(line, line.tokens[1],
           "there is no patch " + quoted(name) +
               (known.empty() ? std::string(" (the song defines none)")
                              : " (the song's patches: " + known + ")"));
    }
    it->second.used = true;
    const size_t first = cs.devices.size();
    std::map<std::string_view, int> seen;
    for (const Line& body : it->second.section->body) readChannelLine(body, cs, seen);
    for (size_t i = first; i < cs.devices.size(); ++i) {
      DeviceSource& ds = cs.devices[i];
      ds.fromPatch = true;
      ds.inherited.assign(ds.paramLine.size(), 0);
      for (size_t p = 0; p < ds.paramLine.size(); ++p) ds.inherited[p] = ds.paramLine[p] != 0;
      ds.inputsInherited = ds.inputs.has_value();
    }
    cs.uses = name;
    cs.current = -1;
  }

  // device NAME TYPE, and on the same line, where a device has few settings, its parameters
  // (PARAMETER VALUE, each with its mod C FROM..TO) and last its inputs (inputs X ...): the
  // same as writing each on a line of its own.
  void readDevice(const Line& line, ChannelSource& cs) {
    if (line.tokens.size() <= 3) return readDeviceHeader(line, cs);
    Line header = line;
    header.tokens.resize(3);
    readDeviceHeader(header, cs);
    DeviceSource& ds = cs.devices[size_t(cs.current)];
    const auto& tokens = line.tokens;
    for (size_t i = 3; i < tokens.size();) {
      Line item = line;
      if (tokens[i] == "inputs") {
        item.tokens.assign(tokens.begin() + std::ptrdiff_t(i), tokens.end());
        ds.inputs = item;
        ds.inputsInherited = false;
        return;
      }
      size_t n = 2;
      if (i + 2 < tokens.size() && tokens[i + 2] == "mod")
        n = i + 4 < tokens.size() && tokens[i + 4].find("..") != std::string_view::npos ? 5 : 6;
      n = std::min(n, tokens.size() - i);
      item.tokens.assign(tokens.begin() + std::ptrdiff_t(i),
                         tokens.begin() + std::ptrdiff_t(i + n));
      guard([&] { readParamLine(item, ds); });
      i += n;
    }
  }

  void readDeviceHeader(const Line& line, ChannelSource& cs) {
    // A broken device line still adds the device, unknown, so that its parameter lines are
    // passed over and links to its name do not fail again.
    if (line.tokens.size() == 2) {
      // device NAME alone names a device of the patch the channel uses, to change it.
      for (size_t i = 0; i < cs.devices.size(); ++i)
        if (cs.devices[i].fromPatch && cs.devices[i].name == line.tokens[1]) {
          cs.current = int(i);
          cs.devices[i].insertAt = line.next;
          return;
        }
      cs.current = -1;
      if (!cs.uses.empty())
        fail(line, line.tokens[1],
             "patch " + cs.uses + " has no device " + quoted(line.tokens[1]) +
                 " (a new device takes a type: device NAME TYPE)");
    }
    DeviceSource broken;
    broken.header = line;
    broken.known = false;
    if (line.tokens.size() >= 2) broken.name = std::string(line.tokens[1]);
    cs.current = int(cs.devices.size());
    try {
      if (line.tokens.size() != 3)
        fail(line, line.tokens.size() > 3 ? line.tokens[3] : line.tokens[0],
             "device takes a name and a type: device NAME TYPE");
      const std::string_view name = line.tokens[1];
      if (!isIdentifier(name))
        fail(line, name,
             "a device name starts with a letter and has letters, digits, '_' or '-'; found " +
                 quoted(name));
      for (const DeviceSource& other : cs.devices)
        if (other.name == name) {
          broken.name.clear();
          fail(line, name,
               "this channel already has a device " + std::string(name) + " (line " +
                   std::to_string(other.header.number) + ")");
        }
      if (cs.devices.size() >= 255) fail(line, "a patch has at most 255 devices");
      const std::string_view typeToken = line.tokens[2];
      const std::string typeText(typeToken);
      int type = deviceTypeFromName(typeText.c_str());
      if (type < 0) {
        const auto n = parseInteger(typeText);
        if (!n || *n < kFirstDeviceType || *n > kLastDeviceType)
          fail(line, typeToken,
               "unknown device type " + quoted(typeText) +
                   " (a type name such as oscillator, or a number 512..767)");
        type = int(*n);
      }
      DeviceSource ds;
      ds.header = line;
      ds.name = std::string(name);
      ds.device.type = type;
      ds.device.params.resize(descriptors(type).size());
      ds.paramLine.assign(ds.device.params.size(), 0);
      ds.modWritten.assign(ds.device.params.size(), 0);
      ds.valueSpans.assign(ds.device.params.size(), SourceSpan{});
      ds.insertAt = line.next;
      cs.devices.push_back(std::move(ds));
    } catch (const SourceError&) {
      cs.devices.push_back(std::move(broken));
      throw;
    }
  }

  void readParamLine(const Line& line, DeviceSource& ds) {
    const auto params = descriptors(ds.device.type);
    const std::string_view name = line.tokens[0];
    size_t index = 0;
    while (index < params.size() && name != params[index].name) ++index;
    if (index == params.size()) {
      std::string known;
      for (const ParamDescriptor& d : params)
        known += (known.empty() ? "" : ", ") + std::string(d.name);
      fail(line, name,
           "device " + ds.name + " (" + deviceTypeName(ds.device.type) + ") has no parameter " +
               quoted(name) +
               (known.empty() ? std::string("; it has no parameters")
                              : "; its parameters are " + known));
    }
    if (ds.fromPatch && ds.inherited[index]) {
      // The channel's value replaces the patch's, units and modulation included.
      ds.inherited[index] = 0;
      ds.paramLine[index] = 0;
      ds.modWritten[index] = 0;
      ds.device.params[index] = ImageParam{};
      std::erase_if(ds.pending, [&](const PendingUnit& u) { return u.param == index; });
    }
    if (ds.paramLine[index] != 0)
      fail(line, name,
           std::string(name) + " is given twice for device " + ds.name + " (first at line " +
               std::to_string(ds.paramLine[index]) + ")");
    ds.paramLine[index] = line.number;
    const ParamDescriptor& d = params[index];
    const int bytesWide = storedWidthBytes(d);
    if (line.tokens.size() < 2) fail(line, name, std::string(name) + " needs a value");
    const std::string_view valueToken = line.tokens[1];
    ds.valueSpans[index] = spanOf(valueToken);
    const WrittenLevel value = parseLevel(line, valueToken, d);
    ImageParam& slot = ds.device.params[index];
    if (value.unit) {
      ds.pending.push_back({line, valueToken, index, PendingUnit::value, *value.unit});
    } else {
      checkRange(line, valueToken, value, d, std::string("the value of ") + d.name);
      slot.raw = storedOf(line, valueToken, value.level, d, bytesWide,
                          std::string("the level of ") + d.name);
    }
    if (d.modulatable) unbind(slot);
    if (line.tokens.size() == 2) return;
    if (line.tokens[2] != "mod")
      fail(line, line.tokens[2],
           "unexpected " + quoted(line.tokens[2]) + " after the value of " + d.name +
               " (only mod CONTROLLER FROM..TO may follow)");
    if (!d.modulatable) fail(line, line.tokens[2], std::string(d.name) + " cannot be modulated");
    if (line.tokens.size() < 4)
      fail(line, line.tokens[2], "mod needs a controller and two ends: mod C FROM..TO");
    const std::string_view ctrl = line.tokens[3];
    slot.controller = ctrl == "velocity"
                          ? kVelocityController
                          : int32_t(integerIn(line, ctrl, -128, 127, "the controller"));
    // The ends are FROM..TO in one token or FROM TO in two; whatever follows them is extra.
    std::string_view from, to;
    size_t next = 0;
    if (line.tokens.size() >= 5 && line.tokens[4].find("..") != std::string_view::npos) {
      const std::string_view range = line.tokens[4];
      const size_t split = range.find("..");
      from = range.substr(0, split);
      to = range.substr(split + 2);
      next = 5;
    } else if (line.tokens.size() >= 6) {
      from = line.tokens[4];
      to = line.tokens[5];
      next = 6;
    } else {
      fail(line, line.tokens.size() > 4 ? line.tokens[4] : line.tokens[3],
           "mod needs a controller and two ends: mod C FROM..TO");
    }
    if (next < line.tokens.size())
      fail(line, line.tokens[next],
           "unexpected " + quoted(line.tokens[next]) + " after the modulation ends of " + d.name);
    ds.modWritten[index] = 1;
    const WrittenLevel atZero = parseLevel(line, from, d);
    const WrittenLevel atOne = parseLevel(line, to, d);
    if (atZero.unit) {
      ds.pending.push_back({line, from, index, PendingUnit::atZero, *atZero.unit});
    } else {
      checkRange(line, from, atZero, d, std::string("the modulation start of ") + d.name);
      slot.rawAtZero = storedOf(line, from, atZero.level, d, 2, "the modulation start");
    }
    if (atOne.unit) {
      ds.pending.push_back({line, to, index, PendingUnit::atOne, *atOne.unit});
    } else {
      checkRange(line, to, atOne, d, std::string("the modulation end of ") + d.name);
      slot.rawAtOne = storedOf(line, to, atOne.level, d, 2, "the modulation end");
    }
  }

  // Gives every value written in a unit its level. The values whose unit reads another
  // parameter come last; when the source leaves that parameter out, it gets the level of
  // its range that holds all of them (the smallest such, which has the finest steps).
  // Patch.tempo when device i is a constant that a multiplier multiplies with the tempo
  // device, so its value is a rate in cycles per beat of that tempo; nothing otherwise.
  std::optional<int32_t> tempoReading(const ChannelSource& cs, size_t i) const {
    constexpr int kConstant = 524, kTempo = 526, kMultiplier = 539;
    if (cs.devices[i].device.type != kConstant || cs.devices[i].pending.empty())
      return std::nullopt;
    const auto isTempo = [&](uint8_t link) {
      return link != 0 && link < cs.devices.size() && cs.devices[link].device.type == kTempo;
    };
    for (const DeviceSource& m : cs.devices) {
      if (m.device.type != kMultiplier) continue;
      const uint8_t a = m.device.links[0], b = m.device.links[1];
      if ((a == i && isTempo(b)) || (b == i && isTempo(a)))
        return songTempo(speed_, rowsPerBeat_).patchTempo;
    }
    return std::nullopt;
  }

  // A rate written for a constant that is multiplied with the tempo device: the product is
  // value x Patch.tempo / 60 Hz, and Patch.tempo is the whole number the loader keeps, so the
  // value is the written rate (in Hz, or one cycle per note at the song's real tempo) divided
  // by that. Says so where Patch.tempo is not the real tempo.
  UnitValue rateAgainstTempo(const PendingUnit& u, int32_t patchTempo, const std::string& device) {
    const double bpm = songTempo(speed_, rowsPerBeat_).bpm;
    if (patchTempo <= 0 || bpm <= 0)
      fail(u.line, u.token,
           "the tempo device this constant is multiplied with reads " + std::to_string(patchTempo) +
               ", so no rate can be set through it");
    if (u.unit.unit != WrittenUnit::hertz && u.unit.unit != WrittenUnit::beats) return u.unit;
    const double hertz =
        u.unit.unit == WrittenUnit::hertz ? u.unit.value : bpm / 60.0 / u.unit.value;
    if (std::fabs(bpm - double(patchTempo)) > 1e-9) {
      char text[240];
      std::snprintf(text, sizeof text,
                    "device %s: the tempo device it is multiplied with reads %d BPM (the whole "
                    "number the loader keeps), the song plays %.4g BPM; %s is taken at %d BPM so "
                    "that the rate is %.4g Hz",
                    device.c_str(), patchTempo, bpm, std::string(u.token).c_str(), patchTempo,
                    hertz);
      warnings_.push_back({u.line.number, columnOf(u.line, u.token), text});
    }
    return UnitValue{WrittenUnit::hertz, hertz * 60.0 / double(patchTempo)};
  }

  void resolveUnits(DeviceSource& ds, std::optional<int32_t> patchTempo) {
    if (ds.pending.empty()) return;
    const auto params = descriptors(ds.device.type);
    std::vector<int64_t> levels(params.size());
    for (size_t p = 0; p < params.size(); ++p)
      levels[p] = levelOf(params[p], ds.device.params[p].raw);
    const SongTempo songBeat = songTempo(speed_, rowsPerBeat_);
    const double tempo = songBeat.bpm > 0 ? 60.0 / songBeat.bpm : 0.0;
    const auto dependsOn = [&](const PendingUnit& u) { return params[u.param].meaning->dependsOn; };
    const auto resolve = [&](const PendingUnit& u) {
      guard([&] {
        const ParamDescriptor& d = params[u.param];
        const UnitValue value =
            patchTempo && d.meaning && d.meaning->quantity == Quantity::frequency
                ? rateAgainstTempo(u, *patchTempo, ds.name)
                : u.unit;
        const int g = d.meaning ? d.meaning->dependsOn : -1;
        const LevelChoice c = nearestLevel(d, levels.data(), value, u.token, tempo,
                                           g >= 0 ? params[size_t(g)].name : nullptr);
        if (!c.error.empty()) fail(u.line, u.token, c.error);
        if (!c.warning.empty())
          warnings_.push_back(
              {u.line.number, columnOf(u.line, u.token), std::string(d.name) + " " + c.warning});
        ImageParam& slot = ds.device.params[u.param];
        if (u.part == PendingUnit::value) {
          slot.raw = storedOf(u.line, u.token, c.level, d, storedWidthBytes(d),
                              std::string("the level of ") + d.name);
          levels[u.param] = c.level;
          if (d.modulatable && !ds.modWritten[u.param]) unbind(slot);
        } else {
          const uint32_t raw = storedOf(
              u.line, u.token, c.level, d, 2,
              u.part == PendingUnit::atZero ? "the modulation start" : "the modulation end");
          (u.part == PendingUnit::atZero ? slot.rawAtZero : slot.rawAtOne) = raw;
        }
      });
    };
    for (const PendingUnit& u : ds.pending)
      if (!params[u.param].meaning || dependsOn(u) < 0) resolve(u);
    std::vector<int> governing;
    for (const PendingUnit& u : ds.pending)
      if (params[u.param].meaning && dependsOn(u) >= 0 &&
          std::find(governing.begin(), governing.end(), dependsOn(u)) == governing.end())
        governing.push_back(dependsOn(u));
    for (const int g : governing) {
      if (ds.paramLine[size_t(g)] == 0) chooseGoverning(ds, g, levels, tempo);
      for (const PendingUnit& u : ds.pending)
        if (params[u.param].meaning && dependsOn(u) == g) resolve(u);
    }
  }

  // The level of parameter g, which the source leaves out, that holds every value written in a
  // unit that reads it: the first of its range for which each lies within its tolerance. With
  // none, the one that holds the most, and a warning naming the values that conflict.
  void chooseGoverning(DeviceSource& ds, int g, std::vector<int64_t>& levels, double tempo) {
    const auto params = descriptors(ds.device.type);
    const ParamDescriptor& gd = params[size_t(g)];
    std::vector<const PendingUnit*> users;
    for (const PendingUnit& u : ds.pending)
      if (params[u.param].meaning && params[u.param].meaning->dependsOn == g) users.push_back(&u);
    // Each level is scored by the values it puts inside their parameter's range, then by those
    // it holds within their tolerance; the first best level wins.
    int64_t best = gd.minimum;
    std::pair<size_t, size_t> bestScore{0, 0};
    for (int64_t level = gd.minimum; level <= gd.maximum; ++level) {
      levels[size_t(g)] = level;
      std::pair<size_t, size_t> score{0, 0};
      for (const PendingUnit* u : users) {
        const LevelChoice c =
            nearestLevel(params[u->param], levels.data(), u->unit, u->token, tempo);
        if (!c.error.empty()) continue;
        ++score.first;
        if (c.warning.empty()) ++score.second;
      }
      if (level == gd.minimum || score > bestScore) {
        best = level;
        bestScore = score;
      }
      if (score.second == users.size()) break;
    }
    levels[size_t(g)] = best;
    ImageParam& slot = ds.device.params[size_t(g)];
    slot.raw = uint32_t(best - gd.minimum);
    if (gd.modulatable) unbind(slot);
    if (bestScore.second == users.size()) return;
    std::string written, held;
    for (size_t k = 0; k < users.size(); ++k) {
      const PendingUnit& u = *users[k];
      written += std::string(k == 0                  ? ""
                             : k + 1 == users.size() ? " and "
                                                     : ", ") +
                 params[u.param].name + " " + std::string(u.token);
      const LevelChoice c = nearestLevel(params[u.param], levels.data(), u.unit, u.token, tempo);
      if (c.error.empty() && c.warning.empty())
        held += (held.empty() ? "" : ", ") + std::string(params[u.param].name);
    }
    const std::string meaning = meaningText(gd, levels.data(), best);
    warnings_.push_back({ds.header.number, columnOf(ds.header, ds.header.tokens[1]),
                         "device " + ds.name + ": no " + gd.name + " holds " + written +
                             " together; " + gd.name + " " + std::to_string(best) +
                             (meaning.empty() ? "" : " (" + meaning + ")") + " holds " +
                             (held.empty() ? std::string("none of them") : held) + " (write " +
                             gd.name + " to choose another)"});
  }

  // An unmodulated parameter: bound to no controller, both ends at its own value (every
  // modulatable field is at most 16 bits wide, so the value fits the ends).
  static void unbind(ImageParam& slot) {
    slot.controller = kUnboundController;
    slot.rawAtZero = slot.rawAtOne = slot.raw;
  }

  // Fills omitted parameters and resolves the input names once the whole device list exists.
  void finishPatch(ChannelSource& cs, size_t index) {
    if (cs.channel.patch.version != kPatchVersion && !cs.devices.empty() && cs.versionLine)
      guard([&] {
        fail(*cs.versionLine, cs.versionLine->tokens.back(),
             "a patch with devices must have version " + std::to_string(kPatchVersion) +
                 " (the engine refuses any other); only an empty patch may differ");
      });
    SourceMap::Channel mapped;
    mapped.name = cs.name.empty() ? std::to_string(index) : cs.name;
    mapped.line = cs.header.number;
    mapped.noteColumnsLine = cs.noteColumnsLine;
    mapped.lanesLine = cs.lanesLine;
    mapped.volumeLine = cs.volumeLine;
    for (DeviceSource& ds : cs.devices) {
      SourceMap::Device device{
          ds.name, ds.header.number, ds.paramLine, ds.inputs ? ds.inputs->number : 0, {}};
      for (size_t p = 0; p < ds.paramLine.size(); ++p)
        device.paramSpans.push_back(ds.paramLine[p] != 0 ? ds.valueSpans[p]
                                                         : insertionAt(ds.insertAt));
      mapped.devices.push_back(std::move(device));
      if (ds.known) {
        const auto params = descriptors(ds.device.type);
        for (size_t p = 0; p < params.size(); ++p) {
          if (ds.paramLine[p] != 0) continue;
          ImageParam& slot = ds.device.params[p];
          guard([&] {
            slot.raw = storedOf(ds.header, {}, omittedLevel(params[p]), params[p],
                                storedWidthBytes(params[p]), "the default level");
          });
          if (params[p].modulatable) unbind(slot);
        }
      }
      if (ds.inputs) {
        const Line& line = *ds.inputs;
        if (line.tokens.size() - 1 > size_t(kDeviceInputs))
          guard([&] {
            fail(line, line.tokens[kDeviceInputs + 1],
                 "a device has at most " + std::to_string(kDeviceInputs) + " inputs");
          });
        for (size_t k = 1; k < line.tokens.size() && k <= size_t(kDeviceInputs); ++k)
          guard([&] { ds.device.links[k - 1] = linkOf(line, line.tokens[k], cs); });
      }
    }
    // Values in units last: a rate read against the tempo device depends on the links.
    for (size_t i = 0; i < cs.devices.size(); ++i)
      if (cs.devices[i].known) resolveUnits(cs.devices[i], tempoReading(cs, i));
    for (const DeviceSource& ds : cs.devices) cs.channel.patch.devices.push_back(ds.device);
    if (map_) map_->channels.push_back(std::move(mapped));
  }

  static uint8_t linkOf(const Line& line, std::string_view item, const ChannelSource& cs) {
    if (item == "-") return 0;
    if (item[0] == '@')
      return uint8_t(integerIn(line, item.substr(1), 1, 255, "a device number after @"));
    size_t target = 0;
    while (target < cs.devices.size() && cs.devices[target].name != item) ++target;
    if (target == cs.devices.size()) fail(line, item, "this channel has no device " + quoted(item));
    if (target == 0)
      fail(line, item,
           "device " + std::string(item) +
               " is the patch's output device (its first), which cannot be an input");
    return uint8_t(target);
  }

  // The channel a label names; fails when it names none.
  int channelIndex(const Line& line, std::string_view label) const {
    for (size_t i = 0; i < channels_.size(); ++i)
      if (channels_[i].name == label) return int(i);
    if (const auto n = parseInteger(label); n && *n >= 0 && *n < int64_t(channels_.size()))
      return int(*n);
    fail(line, label, "there is no channel " + quoted(label));
  }

  void resolveMaster(SongImage& image) {
    if (masterLine_.tokens.size() < 2 || masterBroken_) return;
    const std::string_view label = masterLine_.tokens[1];
    if (isIdentifier(label)) {
      image.masterChannel = int8_t(channelIndex(masterLine_, label));
    } else {
      image.masterChannel =
          int8_t(integerIn(masterLine_, label, -128, 127, "the master channel number"));
    }
  }

  void readPatterns(SongImage& image) {
    const int patterns = image.patternCount();
    const std::vector<int> headerLine = readPatternHeaders(image);
    reportPatternsWithoutSection(headerLine);
    sizeCells(image);
    if (map_) sizeSourceMap(image, headerLine);
    // Where the lines of each pattern section end: a channel without lines goes there.
    std::vector<const char*> sectionEnd(size_t(patterns), end_);
    std::vector<CellBlock> blocks = collectCellBlocks(image, sectionEnd);
    // The blocks written out first, then those taken from another pattern, each after the one
    // it takes its cells from.
    for (CellBlock& b : blocks)
      if (b.like < 0) readBlock(b, image);
    for (CellBlock& b : blocks)
      if (b.like >= 0) readLikeBlock(b, blocks, image);
    if (map_) placeUnwrittenRows(blocks, sectionEnd);
  }

  // Every pattern section's header line: its number and rows. Returns the line of each
  // pattern's header (0 for a pattern without a section); a broken header's section is skipped.
  std::vector<int> readPatternHeaders(SongImage& image) {
    const int patterns = image.patternCount();
    image.patternLengths.assign(size_t(patterns), 0);
    std::vector<int> headerLine(size_t(patterns), 0);
    for (Section& s : sections_) {
      if (s.header.tokens[0] != "pattern") continue;
      const Line& line = s.header;
      int number = -1;
      const bool ok = guard([&] {
        if (line.tokens.size() < 2)
          fail(line, "pattern takes a number and its rows: pattern N rows L");
        const int p = int(integerIn(line, line.tokens[1], 0, 255, "the pattern number"));
        if (p >= patterns) {
          // With a broken order list the pattern count is not known.
          if (!orderKnown_) return;
          fail(line, line.tokens[1],
               "pattern " + std::to_string(p) +
                   " can never play: the order list's largest pattern number is " +
                   std::to_string(patterns - 1) + " and no pattern beyond it is stored");
        }
        if (headerLine[size_t(p)] != 0)
          fail(line, line.tokens[1],
               "pattern " + std::to_string(p) + " is given twice (first at line " +
                   std::to_string(headerLine[size_t(p)]) + ")");
        headerLine[size_t(p)] = line.number;
        number = p;
        const auto items = keyValues(line, 2, {"rows"});
        image.patternLengths[size_t(p)] =
            uint8_t(integerIn(line, items.at("rows"), 0, kMaxRows, "rows"));
      });
      s.skipped = !ok || number < 0;
    }
    return headerLine;
  }

  // A pattern the order list plays needs a section: once for each such pattern.
  void reportPatternsWithoutSection(const std::vector<int>& headerLine) {
    if (!orderKnown_) return;
    std::vector<bool> reported(headerLine.size(), false);
    for (const auto& entry : orderEntries_) {
      const uint8_t p = uint8_t(*parseInteger(entry.second));
      if (headerLine[p] != 0 || reported[p]) continue;
      reported[p] = true;
      guard([&] {
        fail(
            entry.first, entry.second,
            "the order list plays pattern " + std::to_string(p) + ", which has no pattern section");
      });
    }
  }

  // Every channel's cells of every pattern, empty, at the pattern's length.
  static void sizeCells(SongImage& image) {
    const int patterns = image.patternCount();
    image.cells.assign(image.channels.size(), {});
    for (size_t ch = 0; ch < image.channels.size(); ++ch) {
      image.cells[ch].resize(size_t(patterns));
      for (int p = 0; p < patterns; ++p) {
        ImageChannelCells& cells = image.cells[ch][size_t(p)];
        const size_t rows = image.patternLengths[size_t(p)];
        cells.notes.assign(image.channels[ch].noteColumnCount, std::vector<uint8_t>(rows, 0));
        cells.commands.assign(image.channels[ch].laneCount, std::vector<CommandCell>(rows));
      }
    }
  }

  // The source map's pattern lines, and a line and a span, unset, for every row and cell.
  void sizeSourceMap(const SongImage& image, const std::vector<int>& headerLine) {
    const int patterns = image.patternCount();
    map_->patternLines = headerLine;
    map_->rowLines.assign(size_t(patterns), std::vector<std::vector<int>>(image.channels.size()));
    for (int p = 0; p < patterns; ++p)
      for (auto& rows : map_->rowLines[size_t(p)]) rows.assign(image.patternLengths[size_t(p)], 0);
    map_->cellSpans.assign(size_t(patterns), std::vector<CellSpans>(image.channels.size()));
    for (int p = 0; p < patterns; ++p)
      for (size_t ch = 0; ch < image.channels.size(); ++ch) {
        const std::vector<SourceSpan> rows(image.patternLengths[size_t(p)], kUnset);
        map_->cellSpans[size_t(p)][ch].notes.assign(image.channels[ch].noteColumnCount, rows);
        map_->cellSpans[size_t(p)][ch].commands.assign(image.channels[ch].laneCount, rows);
      }
  }

  // The channel blocks of every pattern section that is not skipped, each with its row lines
  // (read later), and where each section's lines end.
  std::vector<CellBlock> collectCellBlocks(const SongImage& image,
                                           std::vector<const char*>& sectionEnd) {
    const int patterns = image.patternCount();
    std::vector<CellBlock> blocks;
    for (const Section& s : sections_) {
      if (s.header.tokens[0] != "pattern" || s.skipped) continue;
      const int p = int(*parseInteger(s.header.tokens[1]));
      sectionEnd[size_t(p)] = s.body.empty() ? s.header.next : s.body.back().next;
      std::vector<int> blockLine(image.channels.size(), 0);
      int ch = -1;
      bool skipRows = false;  // the rows of a channel line that is broken
      for (const Line& line : s.body) {
        const std::string_view kw = line.tokens[0];
        if (kw == "channel") {
          skipRows = !guard([&] {
            ch = -1;
            const bool like =
                line.tokens.size() == 5 && line.tokens[2] == "like" && line.tokens[3] == "pattern";
            if (line.tokens.size() != 2 && !like)
              fail(line, line.tokens.size() > 2 ? line.tokens[2] : kw,
                   "channel takes a channel name or number, and like pattern N to take its "
                   "cells from pattern N");
            const int c = channelIndex(line, line.tokens[1]);
            if (blockLine[size_t(c)] != 0)
              fail(line, line.tokens[1],
                   "this pattern already has cells for channel " + std::string(line.tokens[1]) +
                       " (line " + std::to_string(blockLine[size_t(c)]) + ")");
            int from = -1;
            if (like) {
              from = int(integerIn(line, line.tokens[4], 0, patterns - 1,
                                   "the pattern to take the cells from"));
              if (from == p)
                fail(line, line.tokens[4], "a pattern cannot take its cells from itself");
            }
            blockLine[size_t(c)] = line.number;
            ch = c;
            blocks.push_back(CellBlock{p, c, line, from, {}});
          });
          continue;
        }
        if (skipRows) continue;
        if (ch < 0) {
          guard([&] {
            if (!parseInteger(kw) && kw != "repeat")
              fail(line, kw,
                   "expected a row (a row number and its cells) or channel NAME, found " +
                       quoted(kw));
            fail(line, "a row must follow a channel line that says whose cells it holds");
          });
          continue;
        }
        blocks.back().rows.push_back(line);
      }
    }
    return blocks;
  }

  // The empty spans of the rows that no line writes (nor like or repeat takes from one).
  void placeUnwrittenRows(const std::vector<CellBlock>& blocks,
                          const std::vector<const char*>& sectionEnd) {
    for (size_t p = 0; p < map_->cellSpans.size(); ++p)
      for (size_t ch = 0; ch < map_->cellSpans[p].size(); ++ch) {
        const CellBlock* block = nullptr;
        for (const CellBlock& b : blocks)
          if (size_t(b.pattern) == p && size_t(b.channel) == ch) block = &b;
        CellSpans& spans = map_->cellSpans[p][ch];
        const size_t rows = spans.notes.empty()
                                ? (spans.commands.empty() ? 0 : spans.commands[0].size())
                                : spans.notes[0].size();
        for (size_t row = 0; row < rows; ++row) {
          const char* at = sectionEnd[p];
          if (block) {
            // Before the first line of the block that stands for a later row; a repeat N line
            // stands between rows N - 1 and N.
            at = block->rows.empty() ? block->header.next : block->rows.back().next;
            for (const Line& line : block->rows) {
              const bool repeat = line.tokens[0] == "repeat" && line.tokens.size() == 2;
              const auto n = parseInteger(line.tokens[repeat ? 1 : 0]);
              if (n && *n > int64_t(row)) {
                at = line.raw.data();
                break;
              }
            }
          }
          for (auto* columns : {&spans.notes, &spans.commands})
            for (auto& column : *columns)
              if (column[row].begin == SIZE_MAX) column[row] = insertionAt(at);
        }
      }
  }

  void readLikeBlock(CellBlock& b, std::vector<CellBlock>& blocks, SongImage& image) {
    if (b.state == CellBlock::read) return;
    if (b.state == CellBlock::reading) {
      guard([&] {
        fail(b.header, b.header.tokens[4],
             "pattern " + std::to_string(b.pattern) + " takes channel " +
                 std::string(b.header.tokens[1]) + " from pattern " + std::to_string(b.like) +
                 ", which takes it back from pattern " + std::to_string(b.pattern) +
                 " through like lines: a loop");
      });
      return;
    }
    b.state = CellBlock::reading;
    for (CellBlock& other : blocks)
      if (other.like >= 0 && other.pattern == b.like && other.channel == b.channel)
        readLikeBlock(other, blocks, image);
    if (b.state == CellBlock::read) return;  // a loop, reported
    const size_t ch = size_t(b.channel);
    const ChannelSource& cs = channels_[ch];
    if (cs.columnsKnown && cs.lanesKnown) {
      const size_t rows =
          std::min(image.patternLengths[size_t(b.pattern)], image.patternLengths[size_t(b.like)]);
      for (size_t r = 0; r < rows; ++r) copyRow(image, ch, size_t(b.like), r, size_t(b.pattern), r);
    }
    readBlock(b, image);
  }

  // Row `fromRow` of a channel's cells in pattern `from` into row `toRow` of pattern `to`.
  void copyRow(SongImage& image, size_t ch, size_t from, size_t fromRow, size_t to, size_t toRow) {
    const ImageChannelCells& source = image.cells[ch][from];
    ImageChannelCells& target = image.cells[ch][to];
    for (size_t k = 0; k < target.notes.size(); ++k)
      target.notes[k][toRow] = source.notes[k][fromRow];
    for (size_t j = 0; j < target.commands.size(); ++j)
      target.commands[j][toRow] = source.commands[j][fromRow];
    if (!map_) return;
    map_->rowLines[to][ch][toRow] = map_->rowLines[from][ch][fromRow];
    const CellSpans& spansFrom = map_->cellSpans[from][ch];
    CellSpans& spansTo = map_->cellSpans[to][ch];
    for (size_t k = 0; k < spansTo.notes.size(); ++k)
      spansTo.notes[k][toRow] = spansFrom.notes[k][fromRow];
    for (size_t j = 0; j < spansTo.commands.size(); ++j)
      spansTo.commands[j][toRow] = spansFrom.commands[j][fromRow];
  }

  // The rows of a channel in a pattern, and a repeat line among them.
  void readBlock(CellBlock& b, SongImage& image) {
    b.state = CellBlock::read;
    const int p = b.pattern;
    const size_t ch = size_t(b.channel);
    const int rows = image.patternLengths[size_t(p)];
    int lastRow = -1;
    const Line* repeated = nullptr;
    for (const Line& line : b.rows) {
      const std::string_view kw = line.tokens[0];
      guard([&] {
        if (kw == "repeat") {
          if (repeated)
            fail(line, kw,
                 "repeat is given twice for this channel in this pattern (first at line " +
                     std::to_string(repeated->number) + ")");
          if (line.tokens.size() != 2)
            fail(line, line.tokens.size() > 2 ? line.tokens[2] : kw,
                 "repeat takes the rows of the block it repeats: repeat N");
          if (rows == 0) fail(line, kw, "pattern " + std::to_string(p) + " has no rows");
          const int n = int(integerIn(line, line.tokens[1], 1, rows, "the rows repeated"));
          if (lastRow >= n)
            fail(line, line.tokens[1],
                 "repeat " + std::to_string(n) + " repeats rows 0.." + std::to_string(n - 1) +
                     ", but row " + std::to_string(lastRow) +
                     " comes before it (rows after repeat change the repeated ones)");
          repeated = &line;
          lastRow = n - 1;
          const ChannelSource& cs = channels_[ch];
          if (!cs.columnsKnown || !cs.lanesKnown) return;
          for (int r = n; r < rows; ++r)
            copyRow(image, ch, size_t(p), size_t(r % n), size_t(p), size_t(r));
          return;
        }
        if (!parseInteger(kw))
          fail(line, kw,
               "expected a row (a row number and its cells), repeat N or channel NAME, found " +
                   quoted(kw));
        if (rows == 0) fail(line, kw, "pattern " + std::to_string(p) + " has no rows");
        const int row = int(integerIn(line, kw, 0, rows - 1, "the row number"));
        if (row <= lastRow)
          fail(line, kw,
               "row " + std::to_string(row) + " comes after row " + std::to_string(lastRow) +
                   "; rows go in increasing order");
        lastRow = row;
        const ChannelSource& cs = channels_[ch];
        if (!cs.columnsKnown || !cs.lanesKnown) return;
        if (map_) map_->rowLines[size_t(p)][ch][size_t(row)] = line.number;
        readRow(line, image.channels[ch], image.cells[ch][size_t(p)], size_t(row),
                map_ ? &map_->cellSpans[size_t(p)][ch] : nullptr);
      });
    }
  }

  void readRow(const Line& line, const ImageChannel& channel, ImageChannelCells& cells, size_t row,
               CellSpans* spans) {
    const size_t notes = channel.noteColumnCount;
    const size_t lanes = channel.laneCount;
    size_t bar = line.tokens.size();
    for (size_t i = 1; i < line.tokens.size(); ++i)
      if (line.tokens[i] == "|") {
        bar = i;
        break;
      }
    const size_t noteTokens = bar - 1;
    const size_t commandTokens = bar < line.tokens.size() ? line.tokens.size() - bar - 1 : 0;
    if (noteTokens != notes)
      fail(line, noteTokens > notes ? line.tokens[1 + notes] : line.tokens[0],
           "this channel has " + std::to_string(notes) + " note column" + (notes == 1 ? "" : "s") +
               ", the row has " + std::to_string(noteTokens) + " note cell" +
               (noteTokens == 1 ? "" : "s") +
               (lanes > 0 && bar == line.tokens.size() ? " (commands follow a '|')" : ""));
    if (commandTokens != 2 * lanes)
      fail(line,
           commandTokens > 2 * lanes  ? line.tokens[bar + 1 + 2 * lanes]
           : bar < line.tokens.size() ? line.tokens[bar]
                                      : line.tokens.back(),
           "this channel has " + std::to_string(lanes) + " lane" + (lanes == 1 ? "" : "s") +
               ", so a row has " + std::to_string(lanes) +
               " command cells of two hex numbers after '|'; found " +
               std::to_string(commandTokens) + " numbers");
    if (spans) {
      for (size_t k = 0; k < notes; ++k) spans->notes[k][row] = spanOf(line.tokens[1 + k]);
      for (size_t j = 0; j < lanes; ++j)
        spans->commands[j][row] =
            spanOf(line.tokens[bar + 1 + 2 * j], line.tokens[bar + 2 + 2 * j]);
    }
    for (size_t k = 0; k < notes; ++k)
      guard([&] { cells.notes[k][row] = noteCell(line, line.tokens[1 + k]); });
    for (size_t j = 0; j < lanes; ++j) {
      guard([&] {
        cells.commands[j][row].command = hexByte(line, line.tokens[bar + 1 + 2 * j], "a command");
      });
      guard([&] {
        cells.commands[j][row].value =
            hexByte(line, line.tokens[bar + 2 + 2 * j], "a command value");
      });
    }
  }

  static uint8_t noteCell(const Line& line, std::string_view t) {
    if (t == "..." || t == ".") return 0;
    if (t == "off") return kNoteOff;
    if (t == "cut") return kNoteCut;
    if (!t.empty() && t[0] >= '0' && t[0] <= '9')
      return uint8_t(integerIn(line, t, 0, 255, "a note number"));
    static const int kSemitone[7] = {9, 11, 0, 2, 4, 5, 7};  // A B C D E F G
    if (t.size() == 3) {
      const char letter = char(t[0] & ~0x20);
      const char accidental = t[1];
      const char octave = t[2];
      if (letter >= 'A' && letter <= 'G' &&
          (accidental == '-' || accidental == '#' || accidental == 'b') && octave >= '0' &&
          octave <= '9') {
        const int semitone = kSemitone[letter - 'A'] + (accidental == '#'   ? 1
                                                        : accidental == 'b' ? -1
                                                                            : 0);
        const int n = 12 * (octave - '0') + semitone + 1;
        if (n == kNoteOff)
          fail(line, t,
               std::string(t) +
                   " would be note 97, which is the note-off; write off (or 097 for the raw "
                   "value)");
        if (n < 1 || n > 255) fail(line, t, std::string(t) + " is below the lowest note C-0");
        return uint8_t(n);
      }
    }
    fail(line, t,
         "expected a note cell (C-4, D#5, Eb3, off, cut, ... or a number 0..255), found " +
             quoted(t));
  }

  // A command or its value: exactly two hex digits, or ".." for 00.
  static uint8_t hexByte(const Line& line, std::string_view t, const char* what) {
    if (t == "..") return 0;
    uint32_t v = 0;
    const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v, 16);
    if (t.size() != 2 || ec != std::errc() || end != t.data() + t.size())
      fail(line, t,
           std::string("expected ") + what + " as two hex digits (or ..), found " + quoted(t));
    return uint8_t(v);
  }

  void readPhrases(SongImage& image) {
    std::vector<int> headerLine;
    for (const Section& s : sections_) {
      if (s.header.tokens[0] != "phrase") continue;
      const Line& line = s.header;
      int number = -1;
      const bool ok = guard([&] {
        if (line.tokens.size() < 2)
          fail(line, "phrase takes a number: phrase N length L columns C stepsPerBeat S");
        const int n = int(integerIn(line, line.tokens[1], 0, kMaxPhrases - 1, "the phrase number"));
        if (size_t(n) >= image.phrases.size()) {
          image.phrases.resize(size_t(n) + 1);
          headerLine.resize(size_t(n) + 1, 0);
        }
        if (headerLine[size_t(n)] != 0)
          fail(line, line.tokens[1],
               "phrase " + std::to_string(n) + " is given twice (first at line " +
                   std::to_string(headerLine[size_t(n)]) + ")");
        headerLine[size_t(n)] = line.number;
        number = n;
        const auto items = keyValues(line, 2, {"length", "columns", "stepsPerBeat"});
        ImagePhrase& ph = image.phrases[size_t(n)];
        ph.length = uint8_t(integerIn(line, items.at("length"), 0, 255, "the phrase length"));
        ph.columnCount =
            uint8_t(integerIn(line, items.at("columns"), 0, kMaxPhraseColumns, "the column count"));
        ph.stepsPerBeat =
            uint8_t(integerIn(line, items.at("stepsPerBeat"), 0, 255, "stepsPerBeat"));
      });
      if (!ok) continue;
      ImagePhrase& ph = image.phrases[size_t(number)];
      ImagePhraseStep rest;
      rest.semitone = kPhraseRest;
      ph.columns.assign(ph.columnCount, std::vector<ImagePhraseStep>(ph.length, rest));
      if (map_) {
        map_->stepLines.resize(image.phrases.size());
        map_->stepLines[size_t(number)].assign(ph.length, 0);
        map_->stepSpans.resize(image.phrases.size());
        map_->stepSpans[size_t(number)].assign(ph.columnCount,
                                               std::vector<SourceSpan>(ph.length, kUnset));
      }
      int lastStep = -1;
      for (const Line& step : s.body) {
        guard([&] {
          if (!parseInteger(step.tokens[0]))
            fail(step, step.tokens[0],
                 "expected a step (a step number and its cells), found " + quoted(step.tokens[0]));
          if (ph.length == 0)
            fail(step, step.tokens[0], "phrase " + std::to_string(number) + " has length 0");
          const int index =
              int(integerIn(step, step.tokens[0], 0, ph.length - 1, "the step number"));
          if (index <= lastStep)
            fail(step, step.tokens[0],
                 "step " + std::to_string(index) + " comes after step " + std::to_string(lastStep) +
                     "; steps go in increasing order");
          lastStep = index;
          if (step.tokens.size() - 1 != ph.columnCount)
            fail(step,
                 step.tokens.size() - 1 > ph.columnCount ? step.tokens[1 + ph.columnCount]
                                                         : step.tokens[0],
                 "phrase " + std::to_string(number) + " has " + std::to_string(ph.columnCount) +
                     " columns, the step has " + std::to_string(step.tokens.size() - 1) + " cells");
          if (map_) {
            map_->stepLines[size_t(number)][size_t(index)] = step.number;
            for (size_t c = 0; c < ph.columnCount; ++c)
              map_->stepSpans[size_t(number)][c][size_t(index)] = spanOf(step.tokens[1 + c]);
          }
          for (size_t c = 0; c < ph.columnCount; ++c)
            guard([&] { ph.columns[c][size_t(index)] = phraseCell(step, step.tokens[1 + c]); });
        });
      }
      if (map_) {
        // A step without a line goes before the next step line, else after the last line.
        for (size_t i = 0; i < ph.length; ++i) {
          const char* at = s.body.empty() ? s.header.next : s.body.back().next;
          for (const Line& step : s.body)
            if (const auto n = parseInteger(step.tokens[0]); n && *n > int64_t(i)) {
              at = step.raw.data();
              break;
            }
          for (auto& column : map_->stepSpans[size_t(number)])
            if (column[i].begin == SIZE_MAX) column[i] = insertionAt(at);
        }
      }
    }
    // Phrases that the source skips stay empty (length 0, no columns).
    if (map_) {
      map_->phraseLines = headerLine;
      map_->phraseLines.resize(image.phrases.size(), 0);
      map_->stepLines.resize(image.phrases.size());
      map_->stepSpans.resize(image.phrases.size());
    }
  }

  static ImagePhraseStep phraseCell(const Line& line, std::string_view t) {
    ImagePhraseStep step;
    if (t == "rest" || t == "...") {
      step.semitone = kPhraseRest;
      return step;
    }
    if (t == "off") {
      step.semitone = kPhraseRelease;
      return step;
    }
    std::vector<std::string_view> parts;
    size_t start = 0;
    while (true) {
      const size_t colon = t.find(':', start);
      parts.push_back(t.substr(start, colon == std::string_view::npos ? colon : colon - start));
      if (colon == std::string_view::npos) break;
      start = colon + 1;
    }
    if (parts.size() < 2 || parts.size() > 3)
      fail(line, t,
           "expected a phrase cell (NOTE:SEMITONES, NOTE:SEMITONES:OCTAVES, rest or off), "
           "found " +
               quoted(t));
    step.noteIndex = uint8_t(integerIn(line, parts[0], 0, 255, "the held-note index"));
    step.semitone = int8_t(integerIn(line, parts[1], -128, 127, "the semitone offset"));
    if (parts.size() == 3)
      step.octave = int8_t(integerIn(line, parts[2], -128, 127, "the octave offset"));
    return step;
  }

  std::vector<Line> lines_;
  SourceMap* map_;
  const char* base_;  // the text, for spans
  const char* end_;
  std::vector<Section> sections_;
  std::vector<ChannelSource> channels_;
  std::map<std::string, PatchSource> patches_;
  Line masterLine_;
  std::optional<Line> bpmLine_;
  bool masterBroken_ = false;
  // Every OrderList entry with the token that wrote it; orderKnown_ is false when an entry is
  // broken, so the pattern count is not known.
  std::vector<std::pair<Line, std::string_view>> orderEntries_;
  bool orderKnown_ = true;
  bool orderTooLong_ = false;
  std::vector<SourceError> errors_;
  std::vector<SourceError> warnings_;
  bool stoppedEarly_ = false;
  // The song's speed and rows per beat once the header is read, for note lengths.
  int speed_ = 0;
  int rowsPerBeat_ = 0;
};

}  // namespace

int64_t omittedLevel(const ParamDescriptor& d) {
  return std::clamp<int64_t>(0, d.minimum, d.maximum);
}

SourceParseResult parseSongSource(std::string_view text, SongImage& image, SourceMap* map) {
  image = SongImage{};
  if (map) *map = SourceMap{};
  SourceParseResult result;
  SourceReader reader(text, map);
  reader.read(image);
  std::vector<SourceError>& warnings = reader.warnings();
  std::stable_sort(warnings.begin(), warnings.end(),
                   [](const SourceError& a, const SourceError& b) { return a.line < b.line; });
  for (SourceError& w : warnings) {
    // A patch's lines are read for every channel that uses it: the same warning counts once.
    const bool again = std::any_of(result.warnings.begin(), result.warnings.end(), [&](auto& o) {
      return o.line == w.line && o.column == w.column && o.message == w.message;
    });
    if (!again) result.warnings.push_back({w.line, w.column, std::move(w.message)});
  }
  std::vector<SourceError>& errors = reader.errors();
  if (errors.empty()) return result;
  // By line; within a line in the order found, which is the order of the tokens.
  std::stable_sort(errors.begin(), errors.end(),
                   [](const SourceError& a, const SourceError& b) { return a.line < b.line; });
  for (SourceError& e : errors) result.errors.push_back({e.line, e.column, std::move(e.message)});
  result.line = result.errors[0].line;
  result.column = result.errors[0].column;
  result.message = result.errors[0].message;
  result.stoppedEarly = reader.stoppedEarly();
  image = SongImage{};
  if (map) *map = SourceMap{};
  return result;
}

}  // namespace fg
