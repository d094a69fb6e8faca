#include "io/wav_file.h"

#include <cstdint>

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

namespace {

// Samples other than PCM integers get the format chunk's extension (its size field, 0 here) and
// the fact chunk with the frame count, which readers such as sox expect of them.
bool extended(const WavFormat& format) {
  return format.formatTag != 1;
}

// Where the sizes stand in the header.
constexpr uint64_t kRiffSizeAt = 4;
// Plain: 12 bytes of RIFF and WAVE, 8 + 16 of format chunk and the 4 of the data tag make 40.
// Extended: the format chunk grows by 2 and the fact chunk adds 12, giving 54.
uint64_t dataSizeAt(const WavFormat& format) {
  return extended(format) ? 54 : 40;
}
uint64_t headerBytes(const WavFormat& format) {
  return dataSizeAt(format) + 4;
}

void le32(unsigned char* b, uint32_t v) {
  b[0] = uint8_t(v);
  b[1] = uint8_t(v >> 8);
  b[2] = uint8_t(v >> 16);
  b[3] = uint8_t(v >> 24);
}

// The header with its three sizes as given.
void writeHeader(AtomicFile& f, const WavFormat& format, uint32_t riffBytes, uint32_t dataBytes,
                 uint32_t frames) {
  const uint16_t blockAlign = uint16_t(format.channels * format.bitsPerSample / 8);
  tag(f, "RIFF");
  u32(f, riffBytes);
  tag(f, "WAVE");
  tag(f, "fmt ");
  u32(f, extended(format) ? 18 : 16);
  u16(f, format.formatTag);
  u16(f, format.channels);
  u32(f, format.framesPerSecond);
  u32(f, format.framesPerSecond * blockAlign);
  u16(f, blockAlign);
  u16(f, format.bitsPerSample);
  if (extended(format)) {
    u16(f, 0);  // the extension holds nothing more
    tag(f, "fact");
    u32(f, 4);
    u32(f, frames);
  }
  tag(f, "data");
  u32(f, dataBytes);
}

}  // namespace

void writeWavHeader(AtomicFile& f, const WavFormat& format, uint32_t dataBytes) {
  const uint16_t blockAlign = uint16_t(format.channels * format.bitsPerSample / 8);
  writeHeader(f, format, uint32_t(headerBytes(format) - 8) + dataBytes, dataBytes,
              blockAlign == 0 ? 0 : dataBytes / blockAlign);
}

bool WavWriter::open(const std::string& path, const WavFormat& format, uint32_t dataBytes,
                     std::string& error) {
  path_ = path;
  format_ = format;
  sized_ = true;
  streamed_ = false;
  expected_ = dataBytes;
  written_ = 0;
  // The file is renamed into place when complete, which a device or pipe cannot take.
  if (!file_.open(path, error, false)) return false;
  writeWavHeader(file_, format, dataBytes);
  return true;
}

bool WavWriter::openUnsized(const std::string& path, const WavFormat& format, std::string& error,
                            const OutputDirectory* directory) {
  path_ = path;
  format_ = format;
  sized_ = false;
  streamed_ = false;
  expected_ = 0;
  written_ = 0;
  if (!(directory ? file_.openIn(*directory, path, error) : file_.open(path, error, false)))
    return false;
  if (file_.canGoBack()) {
    writeWavHeader(file_, format, 0);
  } else {
    // Standard output into a pipe: the sizes cannot be written at the end, and the length of
    // a render that ends with the song's tail is not known in advance. 0xFFFFFFFF is the
    // streamed form that readers (sox, ffmpeg) take as "read to the end".
    streamed_ = true;
    writeHeader(file_, format, 0xffffffffu, 0xffffffffu, 0xffffffffu);
  }
  return true;
}

void WavWriter::write(const void* data, size_t bytes) {
  file_.write(data, bytes);
  // Counts dropped bytes too, so commit relies on the count only while the file has not failed.
  written_ += bytes;
}

bool WavWriter::commit(std::string& error) {
  if (streamed_) return file_.commit(error);
  if (!sized_ && !file_.failed()) {
    if (written_ > uint64_t(UINT32_MAX) - headerBytes(format_)) {
      error =
          path_ + ": " + std::to_string(written_) + " bytes of samples do not fit in a WAV file";
      file_.abandon();
      return false;
    }
    unsigned char b[4];
    le32(b, uint32_t(headerBytes(format_) - 8 + written_));
    file_.rewrite(kRiffSizeAt, b, 4);
    if (extended(format_)) {
      const uint32_t blockAlign = uint32_t(format_.channels * format_.bitsPerSample / 8);
      le32(b, blockAlign == 0 ? 0 : uint32_t(written_ / blockAlign));
      file_.rewrite(dataSizeAt(format_) - 8, b, 4);
    }
    le32(b, uint32_t(written_));
    file_.rewrite(dataSizeAt(format_), b, 4);
    expected_ = written_;
  }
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
  // A size beyond 32 bits is cut here, 5 GiB to 1 GiB for example; commit then refuses the file
  // because written_ holds the full count.
  if (!file.open(path, format, uint32_t(bytes), error)) return false;
  file.write(data, bytes);
  return file.commit(error);
}

}  // namespace fg
