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

bool WavWriter::open(const std::string& path, const WavFormat& format, uint32_t dataBytes,
                     std::string& error) {
  path_ = path;
  expected_ = dataBytes;
  written_ = 0;
  // The file is renamed into place when complete, which a device or pipe cannot take.
  if (!file_.open(path, error, false)) return false;
  writeWavHeader(file_, format, dataBytes);
  return true;
}

void WavWriter::write(const void* data, size_t bytes) {
  file_.write(data, bytes);
  written_ += bytes;
}

bool WavWriter::commit(std::string& error) {
  if (written_ != expected_ && !file_.failed()) {
    error = path_ + ": " + std::to_string(written_) + " bytes of samples for a header that says " +
            std::to_string(expected_);
    file_.abandon();
    return false;
  }
  return file_.commit(error);
}

bool writeWavFile(const std::string& path, const WavFormat& format, const void* data, size_t bytes,
                  std::string& error) {
  WavWriter file;
  if (!file.open(path, format, uint32_t(bytes), error)) return false;
  file.write(data, bytes);
  return file.commit(error);
}

}  // namespace fg
