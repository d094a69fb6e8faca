#include "io/wav_file.h"

namespace fg {
namespace {

void tag(AtomicFile& f, const char* fourCharacters) {
  f.write(fourCharacters, 4);
}
void u32(AtomicFile& f, uint32_t v) {
  const unsigned char b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
  f.write(b, 4);
}
void u16(AtomicFile& f, uint16_t v) {
  const unsigned char b[2] = {uint8_t(v), uint8_t(v >> 8)};
  f.write(b, 2);
}

}  // namespace

void writeWavHeader(AtomicFile& f, const WavFormat& format, uint32_t dataBytes) {
  const uint16_t blockAlign = uint16_t(format.channels * format.bitsPerSample / 8);
  tag(f, "RIFF");
  u32(f, 36 + dataBytes);
  tag(f, "WAVE");
  tag(f, "fmt ");
  u32(f, 16);
  u16(f, format.formatTag);
  u16(f, format.channels);
  u32(f, format.framesPerSecond);
  u32(f, format.framesPerSecond * blockAlign);
  u16(f, blockAlign);
  u16(f, format.bitsPerSample);
  tag(f, "data");
  u32(f, dataBytes);
}

bool writeWavFile(const std::string& path, const WavFormat& format, const void* data, size_t bytes,
                  std::string& error) {
  AtomicFile file;
  // The file is renamed into place when complete, which a device or pipe cannot take.
  if (!file.open(path, error, false)) return false;
  writeWavHeader(file, format, uint32_t(bytes));
  file.write(data, bytes);
  return file.commit(error);
}

}  // namespace fg
