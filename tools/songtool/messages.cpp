#include "tools/songtool/messages.h"

#include <cstdint>
#include <cstdio>

#include "engine/facade/load_estimate.h"
#include "engine/graph/engine_stop.h"
#include "io/atomic_file.h"
#include "tools/songtool/commands.h"

namespace songtool {
namespace {

void escape(std::string& out, uint8_t byte) {
  static const char kHex[] = "0123456789abcdef";
  out += "\\x";
  out += kHex[byte >> 4];
  out += kHex[byte & 15];
}

// The length of the valid UTF-8 sequence of a printable character at text[i], or 0.
size_t printableSequence(std::string_view text, size_t i) {
  const auto at = [&](size_t k) { return uint8_t(text[k]); };
  const uint8_t lead = at(i);
  size_t length;
  uint32_t code;
  // Leads C0 and C1 could start only over-long forms of ASCII, and F5 upward would pass U+10FFFF,
  // so no range takes them.
  if (lead >= 0xc2 && lead <= 0xdf) {
    length = 2;
    code = lead & 0x1f;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    length = 3;
    code = lead & 0x0f;
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    length = 4;
    code = lead & 0x07;
  } else {
    return 0;
  }
  if (i + length > text.size()) return 0;
  for (size_t k = 1; k < length; ++k) {
    if ((at(i + k) & 0xc0) != 0x80) return 0;
    // Each continuation byte adds six bits: C3 A9 gives 3, then 3 << 6 | 0x29 = 0xE9.
    code = (code << 6) | (at(i + k) & 0x3f);
  }
  // Over-long forms, surrogates, beyond U+10FFFF, and the C1 controls U+0080..U+009F.
  const uint32_t smallest = length == 2 ? 0x80 : length == 3 ? 0x800 : 0x10000;
  if (code < smallest || (code >= 0xd800 && code <= 0xdfff) || code > 0x10ffff) return 0;
  if (code <= 0x9f) return 0;
  return length;
}

}  // namespace

std::string printable(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const uint8_t c = uint8_t(text[i]);
    if (c >= 0x20 && c < 0x7f) {
      out += char(c);
      ++i;
    } else if (const size_t n = c >= 0x80 ? printableSequence(text, i) : 0; n > 0) {
      out.append(text.substr(i, n));
      i += n;
    } else {
      escape(out, c);
      // Only one byte is skipped, so a valid character right after a broken lead byte is still
      // recognised.
      ++i;
    }
  }
  return out;
}

void printError(std::string_view line) {
  const std::string text = printable(line) + "\n";
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

void printErrorLines(std::string_view text) {
  while (true) {
    const size_t end = text.find('\n');
    // Without a further newline end is npos and substr takes the rest; an empty text still prints
    // one empty line.
    printError(text.substr(0, end));
    if (end == std::string_view::npos) return;
    text.remove_prefix(end + 1);
  }
}

std::string engineStopWarning(const fg::StopSite& site) {
  return fg::describeStopSite(site) +
         (site.whileLoading ? "; loading stops there" : "; rendering stops there") +
         " (songwav and songplay exit with " + std::to_string(site.status) + ")";
}

std::string engineStopLine(const std::string& file, const fg::EngineStop& stop) {
  return file + ": " + fg::describeStopSite(fg::stopSiteOf(stop)) +
         "; the engine stops there (songwav and songplay exit with " + std::to_string(stop.status) +
         ")";
}

bool outputsSpareInput(const std::string& input, const std::vector<std::string>& outputs) {
  for (const std::string& output : outputs) {
    if (!fg::sameFile(input, output)) continue;
    printError("songtool: " + output + " is the input " + input +
               "; writing it would destroy the song (choose another output)");
    return false;
  }
  return true;
}

std::string noAudioDeviceLine(const std::string& reason, const std::string& wayOut) {
  return "songtool: no audio device (" + reason +
         "): set SDL_AUDIODRIVER (SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=out.raw writes the "
         "stream to a file) or " +
         wayOut;
}

}  // namespace songtool
