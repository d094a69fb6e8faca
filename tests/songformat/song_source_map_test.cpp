// The source map's byte spans: every written cell, parameter value, Phrase cell and OrderList
// entry is exactly the text that compiles to it (text of the same kind put there changes that
// value), and every part the source leaves out has the place where a line writing it goes.

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "engine/devices/device_list.h"
#include "songformat/song_source.h"

namespace fg {
namespace {

// Binary mode keeps each byte, carriage returns included, so an offset into this string is the
// file's own offset and the map's spans can index it directly. A file that cannot be opened yields
// an empty string and no failure here.
std::string readText(const std::string& path) {
  std::ifstream in(std::string(FG_SOURCE_DIR) + "/" + path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A small song with reuse: a patch used twice (once changed), like and repeat, a Phrase.
const std::string kReuse =
    "speed 6\nrowsPerBeat 4\nmaster master\norder 0 1 0\n"
    "patch bass\n"
    "  device out output\n    inputs amp amp\n"
    "  device amp multiplier\n    inputs osc env\n"
    "  device osc oscillator\n    waveform sawtooth\n    inputs freq\n"
    "  device env envelope\n    attack 10ms\n    sustain 0.5\n"
    "  device freq voiceFrequency\n"
    "end\n"
    "channel a\n  lanes none\n  uses bass\n"
    "channel b\n  uses bass\n  device env\n    attack 40ms\n"
    "channel master\n  device out output\n    inputs left right\n"
    "  device left busInput\n    bus 8\n  device right busInput\n    bus 9\n"
    "pattern 0 rows 8\n"
    "  channel a\n    0 C-3 | 0A 00\n    1 off | .. ..\n    repeat 3\n    7 D-3 | .. ..\n"
    "pattern 1 rows 6\n"
    "  channel a like pattern 0\n    2 E-3 | 07 05\n"
    "  channel b\n    5 G-3\n"
    "phrase 0 length 4 columns 1 stepsPerBeat 8\n  1 0:+7\n  3 off\n";

// Both halves come from one parse, so their indices agree, but the order of nesting differs:
// cellSpans is indexed by pattern and then channel, image.cells by channel and then pattern.
struct Compiled {
  SongImage image;
  SourceMap map;
};

// EXPECT is used because the ASSERT macros cannot return from a function with a result. After a
// failed parse the test therefore goes on with whatever the image holds, and callers must look for
// an empty container before they index into it.
Compiled compile(const std::string& text) {
  Compiled c;
  const SourceParseResult r = parseSongSource(text, c.image, &c.map);
  EXPECT_TRUE(r.ok()) << r.line << ":" << r.column << ": " << r.message << "\n" << text;
  return c;
}

// The span is half-open, and the text is copied, so the spans taken from the original stay valid
// for the next edit. An empty span replaces nothing, which turns the call into a plain insertion.
std::string replaced(const std::string& text, SourceSpan span, const std::string& with) {
  std::string out = text;
  out.replace(span.begin, span.end - span.begin, with);
  return out;
}

// A line put at an insertion point; at the end of a text without a final line break, after one.
std::string inserted(const std::string& text, SourceSpan span, const std::string& line) {
  // A place for a missing part is an empty span at the start of a line or at the end of the text.
  // Anywhere else the new line would be joined to the middle of an existing one.
  EXPECT_EQ(span.begin, span.end);
  EXPECT_TRUE(span.begin == 0 || text[span.begin - 1] == '\n' || span.begin == text.size());
  const bool needsBreak = span.begin == text.size() && !text.empty() && text.back() != '\n';
  return replaced(text, span, (needsBreak ? "\n" : "") + line);
}

// A level of the parameter other than `level`, as plain text.
int64_t otherLevel(const ParamDescriptor& d, int64_t level) {
  // Returning an end of the range keeps the result in range, and it differs from the given level
  // as long as the range has more than one level.
  return level != d.minimum ? d.minimum : d.maximum;
}

// A raw value is the level less the minimum, so with a minimum of -16 raw 16 is level 0. Four-byte
// fields need wrapping unsigned arithmetic: with a minimum of -2147483647, raw 4294967295 wraps to
// 2147483648, which reads as level -2147483648.
int64_t levelOf(const ParamDescriptor& d, uint32_t raw) {
  if (storedWidthBytes(d) >= 4) return int32_t(raw + uint32_t(d.minimum));
  return int64_t(raw) + d.minimum;
}

const std::vector<std::string> kSources = {"tests/fixtures/tiny.fgsong",
                                           "tests/fixtures/every_device.fgsong", "reuse"};

// The name "reuse" stands for the text built into this file; the other names are paths below the
// source directory.
std::string sourceText(const std::string& name) {
  return name == "reuse" ? kReuse : readText(name);
}

// The source is compiled once for its spans. Each edit then starts again from the original text,
// is compiled as a whole, and is checked at the same indices. Where text is reused, one edit may
// change further values too; only the addressed one is checked.
TEST(SourceMapSpans, EveryWrittenSpanIsTheTextOfItsValue) {
  for (const std::string& name : kSources) {
    SCOPED_TRACE(name);
    const std::string text = sourceText(name);
    const Compiled c = compile(text);
    size_t written = 0;
    // OrderList entries.
    ASSERT_EQ(c.map.orderSpans.size(), c.image.orderList.size());
    for (size_t i = 0; i < c.map.orderSpans.size(); ++i) {
      const SourceSpan s = c.map.orderSpans[i];
      // Entries are compared as text and not edited, since another number could name a pattern
      // without a section, which does not compile. The comparison needs the sources to write them
      // in plain decimal without leading zeros.
      EXPECT_EQ(text.substr(s.begin, s.end - s.begin), std::to_string(c.image.orderList[i]));
      ++written;
    }
    // Note and command cells (lane points among them).
    for (size_t p = 0; p < c.map.cellSpans.size(); ++p)
      for (size_t ch = 0; ch < c.map.cellSpans[p].size(); ++ch) {
        const CellSpans& spans = c.map.cellSpans[p][ch];
        for (size_t k = 0; k < spans.notes.size(); ++k)
          for (size_t row = 0; row < spans.notes[k].size(); ++row) {
            const SourceSpan s = spans.notes[k][row];
            if (!s.written()) continue;
            ++written;
            const uint8_t other = c.image.cells[ch][p].notes[k][row] == 63 ? 65 : 63;
            const Compiled edited = compile(replaced(text, s, other == 63 ? "D#5" : "F-5"));
            // The compile helper has already recorded the failure, so the test only has to leave
            // before it indexes an empty image. The same guard follows the other edits.
            if (edited.image.cells.empty()) return;
            // A stored note is one more than its count of semitones from C-0, because 0 is the
            // empty cell: D#5 is 5 * 12 + 3 = 63 and is stored as 64, F-5 is 65 and is stored as
            // 66.
            EXPECT_EQ(edited.image.cells[ch][p].notes[k][row], other == 63 ? 64 : 66)
                << "pattern " << p << " channel " << ch << " row " << row;
          }
        for (size_t j = 0; j < spans.commands.size(); ++j)
          for (size_t row = 0; row < spans.commands[j].size(); ++row) {
            const SourceSpan s = spans.commands[j][row];
            if (!s.written()) continue;
            ++written;
            // One span covers the command and its value together, so the replacement has to supply
            // both hex numbers.
            const Compiled edited = compile(replaced(text, s, "3C 5A"));
            if (edited.image.cells.empty()) return;
            EXPECT_EQ(edited.image.cells[ch][p].commands[j][row].command, 0x3C);
            EXPECT_EQ(edited.image.cells[ch][p].commands[j][row].value, 0x5A);
          }
      }
    // Parameter values.
    for (size_t ch = 0; ch < c.map.channels.size(); ++ch)
      for (size_t i = 0; i < c.map.channels[ch].devices.size(); ++i) {
        const ImageDevice& d = c.image.channels[ch].patch.devices[i];
        const auto params = descriptors(d.type);
        const auto& spans = c.map.channels[ch].devices[i].paramSpans;
        ASSERT_EQ(spans.size(), params.size());
        for (size_t p = 0; p < params.size(); ++p) {
          if (!spans[p].written()) continue;
          ++written;
          const int64_t level = otherLevel(params[p], levelOf(params[p], d.params[p].raw));
          const Compiled edited = compile(replaced(text, spans[p], std::to_string(level) + "!"));
          if (edited.image.channels.empty()) return;
          EXPECT_EQ(levelOf(params[p], edited.image.channels[ch].patch.devices[i].params[p].raw),
                    level)
              << "channel " << ch << " device " << i << " " << params[p].name;
        }
      }
    // Phrase cells.
    for (size_t n = 0; n < c.map.stepSpans.size(); ++n)
      for (size_t col = 0; col < c.map.stepSpans[n].size(); ++col)
        for (size_t step = 0; step < c.map.stepSpans[n][col].size(); ++step) {
          const SourceSpan s = c.map.stepSpans[n][col][step];
          if (!s.written()) continue;
          ++written;
          const Compiled edited = compile(replaced(text, s, "3:+5:-1"));
          if (edited.image.phrases.empty()) return;
          const ImagePhraseStep& cell = edited.image.phrases[n].columns[col][step];
          EXPECT_EQ(cell.noteIndex, 3);
          EXPECT_EQ(cell.semitone, 5);
          EXPECT_EQ(cell.octave, -1);
        }
    // Without this count, a map that marked nothing as written would skip the checks above and
    // still pass. It is taken for each source separately.
    EXPECT_GT(written, 20u);
  }
}

// The pattern section of pattern p has lines for the channel labelled `label`.
bool patternWritesChannel(const std::string& text, size_t p, const std::string& label) {
  // The trailing space keeps pattern 1 from matching pattern 10. The section then runs to the next
  // pattern or phrase heading, whichever comes first; npos is the largest size_t, so std::min
  // ignores a heading that was not found.
  const size_t start = text.find("pattern " + std::to_string(p) + " ");
  if (start == std::string::npos) return false;
  size_t end = text.find("\npattern ", start + 1);
  end = std::min(end, text.find("\nphrase ", start + 1));
  const std::string section = text.substr(start, end == std::string::npos ? end : end - start);
  // A heading ends with a line break or goes on with a space, as in "channel a like pattern 0".
  // Testing for both keeps a label from matching a longer one that begins with it.
  return section.find("  channel " + label + "\n") != std::string::npos ||
         section.find("  channel " + label + " ") != std::string::npos;
}

TEST(SourceMapSpans, EveryPartLeftOutHasItsPlace) {
  for (const std::string& name : kSources) {
    SCOPED_TRACE(name);
    const std::string text = sourceText(name);
    const Compiled c = compile(text);
    size_t placed = 0;
    // Parameters at the level a left-out one takes: a line after the device's last line.
    for (size_t ch = 0; ch < c.map.channels.size(); ++ch)
      for (size_t i = 0; i < c.map.channels[ch].devices.size(); ++i) {
        const auto params = descriptors(c.image.channels[ch].patch.devices[i].type);
        const auto& spans = c.map.channels[ch].devices[i].paramSpans;
        for (size_t p = 0; p < params.size(); ++p) {
          if (spans[p].written()) continue;
          ++placed;
          // The new level must differ from the one an omitted parameter takes, or the test would
          // pass even if the inserted line had no effect.
          const int64_t level = otherLevel(params[p], omittedLevel(params[p]));
          const Compiled edited = compile(
              inserted(text, spans[p],
                       "    " + std::string(params[p].name) + " " + std::to_string(level) + "!\n"));
          if (edited.image.channels.empty()) return;
          EXPECT_EQ(levelOf(params[p], edited.image.channels[ch].patch.devices[i].params[p].raw),
                    level)
              << "channel " << ch << " device " << i << " " << params[p].name;
        }
      }
    // Rows without a line: the first and the last of each channel in each pattern.
    for (size_t p = 0; p < c.map.cellSpans.size(); ++p)
      for (size_t ch = 0; ch < c.map.cellSpans[p].size(); ++ch) {
        const ImageChannel& channel = c.image.channels[ch];
        const CellSpans& spans = c.map.cellSpans[p][ch];
        // The places of missing rows are read from the first note column, so a channel without
        // note columns has none to try here.
        if (spans.notes.empty()) continue;
        std::vector<size_t> rows;
        for (size_t row = 0; row < spans.notes[0].size(); ++row)
          if (!spans.notes[0][row].written()) rows.push_back(row);
        // Each row costs a full compile, so only the two outer ones are kept. The size check
        // matters: with one row, begin + 1 would lie past end - 1 and the range would be invalid.
        if (rows.size() > 1) rows.erase(rows.begin() + 1, rows.end() - 1);
        for (const size_t row : rows) {
          ++placed;
          std::string line = "    " + std::to_string(row);
          // The line fills every note column and lane, so its cell counts match the channel's. B-6
          // is stored as 6 * 12 + 11 + 1 = 84, the value expected below.
          for (size_t k = 0; k < channel.noteColumnCount; ++k) line += " B-6";
          if (channel.laneCount > 0) line += " |";
          for (size_t j = 0; j < channel.laneCount; ++j) line += " 3C 5A";
          line += "\n";
          const std::string label = c.map.channels[ch].name;
          // A row is only accepted below a channel line, so a channel that the pattern does not
          // mention needs its heading inserted together with the row.
          if (!patternWritesChannel(text, p, label)) line = "  channel " + label + "\n" + line;
          const Compiled edited = compile(inserted(text, spans.notes[0][row], line));
          if (edited.image.cells.empty()) return;
          for (size_t k = 0; k < channel.noteColumnCount; ++k)
            EXPECT_EQ(edited.image.cells[ch][p].notes[k][row], 84)
                << "pattern " << p << " channel " << ch << " row " << row;
          for (size_t j = 0; j < channel.laneCount; ++j)
            EXPECT_EQ(edited.image.cells[ch][p].commands[j][row].command, 0x3C);
        }
      }
    // Phrase steps without a line.
    for (size_t n = 0; n < c.map.stepSpans.size(); ++n) {
      if (c.map.stepSpans[n].empty()) continue;
      for (size_t step = 0; step < c.map.stepSpans[n][0].size(); ++step) {
        // One line writes a step in all columns, so the place recorded for column 0 serves for the
        // whole step.
        const SourceSpan s = c.map.stepSpans[n][0][step];
        if (s.written()) continue;
        ++placed;
        std::string line = "  " + std::to_string(step);
        for (size_t col = 0; col < c.map.stepSpans[n].size(); ++col) line += " 2:+4";
        const Compiled edited = compile(inserted(text, s, line + "\n"));
        if (edited.image.phrases.empty()) return;
        for (size_t col = 0; col < c.map.stepSpans[n].size(); ++col)
          EXPECT_EQ(edited.image.phrases[n].columns[col][step].semitone, 4)
              << "phrase " << n << " step " << step;
      }
    }
    EXPECT_GT(placed, 20u);
  }
}

}  // namespace
}  // namespace fg
