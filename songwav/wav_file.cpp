/*
 * Streams the header fields and samples through one stdio file, then publishes the result under
 * its final name. The writer remembers a failed write, so one check after the last item covers
 * them all. The later steps depend on that result, except the close, which runs either way.
 */
#include "songwav/wav_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace fg {
namespace {

class WavWriter {
 public:
  explicit WavWriter(std::FILE* file) : file_(file) {}
  void raw(const void* p, size_t n) {
    // After a short write the flag stays false and later items are skipped.
    if (ok_ && n != 0 && std::fwrite(p, 1, n, file_) != n) ok_ = false;
  }
  void tag(const char* fourCharacters) { raw(fourCharacters, 4); }
  void u32(uint32_t v) {
    const unsigned char b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
    raw(b, 4);
  }
  void u16(uint16_t v) {
    const unsigned char b[2] = {uint8_t(v), uint8_t(v >> 8)};
    raw(b, 2);
  }
  bool ok() const { return ok_; }

 private:
  std::FILE* file_;
  bool ok_ = true;
};

std::string directoryOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  // "song.wav" gives ".", "/a.wav" gives "/" and "out/a.wav" gives "out".
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash == 0 ? 1 : slash);
}

}  // namespace

bool writeWavFile(const std::string& path, const WavFormat& format, const void* data,
                  size_t bytes) {
  std::string pattern = directoryOf(path) + "/.wav-XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  const int fd = mkstemp(name.data());
  if (fd < 0) return false;
  std::FILE* file = fdopen(fd, "wb");
  if (!file) {
    close(fd);
    unlink(name.data());
    return false;
  }
  const uint32_t dataSize = uint32_t(bytes);
  const uint16_t blockAlign = uint16_t(format.channels * format.bitsPerSample / 8);
  WavWriter w(file);
  w.tag("RIFF");
  // The 36 is 4 bytes of WAVE, 24 of the fmt chunk and 8 of the data chunk's header.
  w.u32(36 + dataSize);
  w.tag("WAVE");
  w.tag("fmt ");
  w.u32(16);
  w.u16(format.formatTag);
  w.u16(format.channels);
  w.u32(format.framesPerSecond);
  w.u32(format.framesPerSecond * blockAlign);
  w.u16(blockAlign);
  w.u16(format.bitsPerSample);
  w.tag("data");
  w.u32(dataSize);
  w.raw(data, bytes);
  // The flush comes first because fsync cannot see bytes still in the stdio buffer.
  bool ok = w.ok() && std::fflush(file) == 0 && fsync(fileno(file)) == 0;
  ok = (std::fclose(file) == 0) && ok;
  // mkstemp creates the file readable by its owner only; a finished render is an ordinary file.
  const mode_t mask = umask(0);
  // Reading the mask means setting it, so the old value goes straight back; 022 yields mode 0644.
  umask(mask);
  ok = ok && chmod(name.data(), 0666 & ~mask) == 0;
  ok = ok && std::rename(name.data(), path.c_str()) == 0;
  if (!ok) unlink(name.data());
  return ok;
}

}  // namespace fg
