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
// out with its own write.
void writeWavHeader(AtomicFile& file, const WavFormat& format, uint32_t dataBytes);

// Writes the header and `bytes` of sample data (little-endian samples, as the machine holds
// them on x86-64). Returns false, leaving any existing file untouched, if the file cannot be
// created or completely written; `error` then holds a one-line reason.
bool writeWavFile(const std::string& path, const WavFormat& format, const void* data, size_t bytes,
                  std::string& error);

}  // namespace fg
