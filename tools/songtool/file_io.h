#pragma once
// Whole-file reads and all-or-nothing writes for songtool.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace songtool {

// Reads a whole file ("-" is standard input). Returns false with a one-line reason.
bool readWholeFile(const std::string& path, std::vector<uint8_t>& bytes, std::string& error);

// Writes `data` to `path` through a temporary file in the same directory that is renamed over
// the target only once it is complete, so a failure never leaves a truncated file behind or
// destroys an existing one. "-" writes to standard output. Returns false with a reason.
bool writeFileAtomically(const std::string& path, std::string_view data, std::string& error);

// Where an output really goes: the file a symbolic link points to, and whether it is a
// terminal, pipe or device (written directly) rather than a regular file (replaced atomically).
struct OutputTarget {
  std::string path;
  bool special = false;
};
bool resolveOutput(const std::string& path, OutputTarget& target, std::string& error);

// The largest input songtool reads; far above the largest valid SongImage or song source.
constexpr size_t kMaxInputBytes = size_t(256) << 20;

}  // namespace songtool
