#pragma once
// WAV files for the front ends and tools: a 44-byte RIFF/WAVE header and the sample data,
// written to a temporary file beside the target and renamed over it only when complete, so a
// failed write never leaves a truncated file or destroys an existing one.

#include <cstddef>
#include <cstdint>
#include <string>

namespace fg {

struct WavFormat {
  uint16_t formatTag = 1;  // 1 PCM integers, 3 IEEE floats
  uint16_t channels = 2;
  uint32_t framesPerSecond = 44100;
  uint16_t bitsPerSample = 16;
};

// Writes the header and `bytes` of sample data (little-endian samples, as the machine holds
// them on x86-64). Each header item goes out with its own write. Returns false, leaving any
// existing file untouched, if the file cannot be created or completely written.
bool writeWavFile(const std::string& path, const WavFormat& format, const void* data, size_t bytes);

}  // namespace fg
