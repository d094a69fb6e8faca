// libFuzzer target for the two readers of untrusted song files: the SongImage reader and the
// song source reader. Built only with -DFG_FUZZ=ON and clang++ (tests/fuzz/fuzz.cmake);
// scripts/fuzz.sh builds it with AddressSanitizer and UndefinedBehaviorSanitizer and runs it:
//
//   scripts/fuzz.sh song_fuzz 600      # ten minutes, seeded from tests/fixtures
//
// The first byte chooses the reader (even: image, odd: source); the rest is the file. Besides
// crashes and out-of-bounds reads it checks the round-trip properties: an accepted image writes
// back to the same bytes, and any accepted song survives print -> read unchanged.

#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>

#include "engine/devices/device_list.h"
#include "engine/model/song_image.h"
#include "songformat/song_image_writer.h"
#include "songformat/song_source.h"

namespace {

void require(bool condition) {
  if (!condition) std::abort();
}

void checkPrintedSource(const fg::SongImage& image) {
  require(fg::validateSongImage(image).empty());
  const std::vector<uint8_t> bytes = fg::writeSongImage(image);
  fg::SongImage again;
  require(fg::parseSongSource(fg::printSongSource(image), again).ok());
  require(fg::writeSongImage(again) == bytes);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::span<const uint8_t> file(data + 1, size - 1);
  fg::SongImage image;
  if (data[0] % 2 == 0) {
    const fg::ImageParseResult r = fg::parseSongImage(file, image, fg::descriptors);
    if (!r.ok()) {
      require(r.offset <= file.size());
      require(r.message.rfind("byte ", 0) == 0);
      return 0;
    }
    require(fg::writeSongImage(image) == std::vector<uint8_t>(file.begin(), file.end()));
    checkPrintedSource(image);
  } else {
    const std::string_view text(reinterpret_cast<const char*>(file.data()), file.size());
    const fg::SourceParseResult r = fg::parseSongSource(text, image);
    if (!r.ok()) {
      require(r.line >= 1);
      return 0;
    }
    checkPrintedSource(image);
  }
  return 0;
}
