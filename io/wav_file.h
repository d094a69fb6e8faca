#pragma once
// WAV files for the front ends and tools: a 44-byte RIFF/WAVE header and the sample data,
// written through an AtomicFile, so a failed write never leaves a truncated file or destroys an
// existing one.

#include <cstddef>
#include <cstdint>
#include <string>

#include "io/atomic_file.h"

namespace fg {

struct WavFormat {
  uint16_t formatTag = 1;  // 1 PCM integers, 3 IEEE floats
  uint16_t channels = 2;
  uint32_t framesPerSecond = 44100;
  uint16_t bitsPerSample = 16;
};

// Writes the header for `dataBytes` bytes of sample data that follow; each header item goes
// out with its own write. PCM integers get the 44-byte header of the plain format chunk; floats
// the format chunk with its extension's size field and the fact chunk (the frame count) that
// readers expect of a format other than PCM, 58 bytes.
void writeWavHeader(AtomicFile& file, const WavFormat& format, uint32_t dataBytes);

// A WAV file written as its samples are made: the header (with the data size known in
// advance) when it opens, then the samples in pieces, so a long render never holds its whole
// output. The file replaces the target only at commit, and only with exactly the announced
// number of data bytes.
class WavWriter {
 public:
  // Creates the temporary file beside `path` and writes the header. Returns false with a
  // one-line reason (a device, pipe or directory cannot take a file renamed into place).
  bool open(const std::string& path, const WavFormat& format, uint32_t dataBytes,
            std::string& error);
  // The same for data of a length not known yet: commit writes the sizes into the header once
  // the data is complete (at most 4 GiB less the header). Standard output that cannot go back
  // (a pipe) gets a streamed WAV instead, its RIFF and data sizes 0xFFFFFFFF.
  // With `directory`, `path` is the file's name in it, opened as AtomicFile::openIn opens it.
  bool openUnsized(const std::string& path, const WavFormat& format, std::string& error,
                   const OutputDirectory* directory = nullptr);

  // Appends sample data (little-endian samples, as the machine holds them on x86-64). After a
  // failure the data is dropped; failed() tells, commit() reports it.
  void write(const void* data, size_t bytes);
  bool failed() const { return file_.failed(); }

  // Completes the file and renames it into place. Returns false with a reason, leaving any
  // existing file untouched, if anything failed or the data is not the size announced.
  bool commit(std::string& error);

  // Removes the temporary file; the target stays as it was.
  void abandon() { file_.abandon(); }

 private:
  AtomicFile file_;
  std::string path_;
  WavFormat format_;
  bool sized_ = true;
  bool streamed_ = false;
  uint64_t expected_ = 0;
  uint64_t written_ = 0;
};

// Writes the header and `bytes` of sample data at once through a WavWriter. Returns false,
// leaving any existing file untouched, if the file cannot be created or completely written;
// `error` then holds a one-line reason.
bool writeWavFile(const std::string& path, const WavFormat& format, const void* data, size_t bytes,
                  std::string& error);

}  // namespace fg
