#include "songformat/song_file.h"

#include <string_view>

#include "engine/devices/device_list.h"
#include "engine/model/song_image.h"
#include "io/atomic_file.h"
#include "songformat/song_image_writer.h"
#include "songformat/song_source.h"

namespace fg {
namespace {

bool endsWith(const std::string& s, std::string_view suffix) {
  return s.size() >= suffix.size() &&
         s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Text has no NUL and no control bytes other than tab, newline, carriage return and form feed;
// an image starts with its header bytes, which are small numbers.
bool looksLikeText(const std::vector<uint8_t>& bytes) {
  // Bytes from 0x80 up pass, so UTF-8 text counts as text, and so does an empty file.
  for (uint8_t b : bytes)
    if (b < 0x20 && b != '\t' && b != '\n' && b != '\r' && b != '\f') return false;
  return true;
}

// The file's name as the messages show it: the error holds one message a line, so a newline in
// the name is written as the other control bytes are shown (\x0a).
std::string shown(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\n')
      out += "\\x0a";
    else
      out += c;
  }
  return out;
}

std::string sourceErrors(const std::string& path, const SourceParseResult& parsed) {
  std::string text;
  for (const SourceProblem& e : parsed.errors) {
    if (!text.empty()) text += '\n';
    text += path + ":" + std::to_string(e.line) + ":" + std::to_string(e.column) + ": " + e.message;
  }
  if (parsed.stoppedEarly)
    text += "\n" + path + ": stopped after " + std::to_string(kMaxSourceErrors) + " errors";
  return text;
}

}  // namespace

SongFile readSongFile(const std::string& path, SourceMap* sourceMap) {
  SongFile file;
  const bool sourceName = endsWith(path, ".fgsong");
  const bool imageName = endsWith(path, ".fgimg");
  std::vector<uint8_t> bytes;
  std::string error;
  if (!readWholeFile(path, bytes, error, imageName ? kMaxImageBytes : kMaxSourceBytes)) {
    file.error = "songtool: " + shown(error);
    return file;
  }
  const bool text = looksLikeText(bytes);
  if (bytes.size() > kMaxImageBytes && !text) {
    file.error = "songtool: " + shown(path) + ": larger than " +
                 std::to_string(kMaxImageBytes >> 20) + " MiB, more than any song needs";
    return file;
  }

  SongImage image;
  ImageParseResult asImage;
  if (bytes.size() <= kMaxImageBytes) {
    asImage = parseSongImage(bytes, image, descriptors);
  } else {
    asImage.error = ImageError::overLimit;
    asImage.message = "larger than a SongImage can be";
  }
  // Whatever bytes its comments hold (an escape sequence, a stray control character), a file
  // that compiles is source: the text test only chooses which error to show.
  const bool trySource = !asImage.ok() || sourceName;
  if (asImage.ok() && !trySource) {
    file.image = std::move(bytes);
    return file;
  }
  if (trySource) {
    SongImage compiled;
    SourceMap map;
    const SourceParseResult parsed =
        parseSongSource(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
                        compiled, &map);
    if (parsed.ok()) {
      file.image = writeSongImage(compiled);
      file.fromSource = true;
      for (const SourceProblem& w : parsed.warnings)
        file.warnings.push_back(path + ":" + std::to_string(w.line) + ":" +
                                std::to_string(w.column) + ": warning: " + w.message);
      for (const SourceMap::Channel& c : map.channels) file.channelNames.push_back(c.name);
      if (sourceMap) *sourceMap = std::move(map);
      return file;
    }
    if (asImage.ok()) {
      // A .fgsong whose bytes read only as an image.
      file.image = std::move(bytes);
      return file;
    }
    if (!imageName && (text || sourceName)) {
      file.error = sourceErrors(shown(path), parsed);
      return file;
    }
  }
  file.error = shown(path) + ": " + asImage.message;
  return file;
}

}  // namespace fg
