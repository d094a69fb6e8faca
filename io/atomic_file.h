#pragma once
// Whole-file reads, and files written completely or not at all.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace fg {

// The largest inputs the tools read. A SongImage cannot pass 52 MB (32 channels of 255
// devices, 256 patterns of 255 rows); a song source written out from the largest image takes
// about 190 MB. Larger files are refused before they are held in memory.
constexpr size_t kMaxImageBytes = size_t(64) << 20;
constexpr size_t kMaxSourceBytes = size_t(200) << 20;

// Reads a whole file ("-" is standard input) of at most maxBytes. Returns false with a one-line
// reason.
bool readWholeFile(const std::string& path, std::vector<uint8_t>& bytes, std::string& error,
                   size_t maxBytes = kMaxImageBytes);

// Where an output really goes: the file a symbolic link points to, and whether it is a
// terminal, pipe or device (written directly) rather than a regular file (replaced atomically).
struct OutputTarget {
  std::string path;
  bool special = false;
};
// False with a reason when the path cannot be written at all (a directory).
bool resolveOutput(const std::string& path, OutputTarget& target, std::string& error);

// A file that replaces its target only once it is complete: the data goes to a temporary file
// beside the target ("NAME.tmp-XXXXXX"), which commit() renames over it, so a failure never
// leaves a truncated file behind or destroys an existing one. A terminal, pipe or device, and
// "-" (standard output), are written directly. Writes are buffered; the first failure is kept
// and reported by commit(). The temporary file is also removed when SIGINT, SIGTERM or SIGHUP
// ends the process (temporary_files.h).
class AtomicFile {
 public:
  AtomicFile() = default;
  ~AtomicFile();  // removes the temporary file unless commit() succeeded
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;

  // Opens the output for `path`. With allowSpecial false a terminal, pipe or device is refused.
  // Returns false with a one-line reason.
  bool open(const std::string& path, std::string& error, bool allowSpecial = true);

  void write(const void* data, size_t bytes);
  void write(std::string_view text) { write(text.data(), text.size()); }

  // Writes over bytes already written, at `offset` from the start, and goes back to the end.
  // Only for a temporary file (a pipe or device cannot go back): fails the file otherwise.
  void rewrite(uint64_t offset, const void* data, size_t bytes);

  // Flushes, syncs and closes the file and renames it into place. Returns false with a reason
  // (the temporary file is then removed and the target left as it was).
  bool commit(std::string& error);

  // Removes the temporary file now; the target stays as it was.
  void abandon();

  // The file descriptor being written, for a writer that writes through it itself (nothing
  // may be written through write() as well); -1 when nothing is open.
  int descriptor() const;

  // The temporary file being written ("" for direct output or when nothing is open).
  const std::string& temporaryPath() const { return temp_; }

  // True once a write, flush or close has failed; later writes are dropped.
  bool failed() const { return !error_.empty(); }

 private:
  void fail(const char* what);

  std::string path_;    // as the caller named it, for messages
  std::string target_;  // the file that is replaced
  std::string temp_;
  int tempTicket_ = -1;  // the temporary file's entry in the signal-time cleanup
  std::FILE* file_ = nullptr;
  bool direct_ = false;  // written in place: standard output, a terminal, pipe or device
  std::string error_;    // the first failure
};

// Writes `data` to `path` through an AtomicFile. Returns false with a reason.
bool writeFileAtomically(const std::string& path, std::string_view data, std::string& error);

}  // namespace fg
