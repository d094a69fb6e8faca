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

// Where an output goes. An output named by a symbolic link is written to the link's target
// only where the kernel's protected_symlinks rule would follow the link: when the user owns
// it, when the directory holding it is not sticky and world-writable, or when the link's owner
// owns that directory. Otherwise, and for a link beyond 40 others, the output is refused.
struct OutputTarget {
  std::string path;      // as named
  bool special = false;  // a terminal, pipe or device (written directly), not a regular file
  bool exists = false;
};
// False with a one-line reason when the path cannot be written at all (a directory, a link
// that is not followed, a directory that cannot be opened).
bool resolveOutput(const std::string& path, OutputTarget& target, std::string& error);

// True when writing `output` would overwrite `input`: the same device and inode, or the same
// path once made absolute and normalised. "-" (standard input or output) is never the same.
bool sameFile(const std::string& input, const std::string& output);

// What an output says beside its result: a stale temporary file removed, a target whose other
// hard links keep the old contents. Goes to standard error as it stands unless a program sets
// its own (songtool escapes control bytes in it).
using OutputNotice = void (*)(const std::string& line);
void setOutputNotice(OutputNotice notice);

// A directory that outputs are made in (render's stems), held open so each file is made and
// renamed relative to it. A directory named by a symbolic link is followed as above.
class OutputDirectory {
 public:
  OutputDirectory() = default;
  ~OutputDirectory();
  OutputDirectory(const OutputDirectory&) = delete;
  OutputDirectory& operator=(const OutputDirectory&) = delete;
  // Opens the directory, making it first when it is missing. False with a one-line reason.
  bool open(const std::string& path, std::string& error);
  int descriptor() const { return fd_; }
  const std::string& path() const { return path_; }

 private:
  int fd_ = -1;
  std::string path_;
};

// A file that replaces its target only once it is complete: the data goes to a temporary file
// in the target's own directory ("NAME.tmp-HOST-PID-XXXXXX", the name shortened where it would
// be too long), which commit() renames over it, so a failure never leaves a truncated file
// behind or destroys an existing one. The replacement keeps the target's mode, and its owner
// and group where the process may set them. Temporary files of the same output left by a
// process of this host that is gone and owned by the user are removed when the output opens,
// with a notice. A terminal, pipe or device, and "-" (standard output), are written directly.
// Writes are buffered; the first failure is kept and reported by commit(). The temporary file
// is also removed when SIGINT, SIGTERM, SIGHUP or SIGQUIT ends the process
// (temporary_files.h).
class AtomicFile {
 public:
  AtomicFile() = default;
  ~AtomicFile();  // removes the temporary file unless commit() succeeded
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;

  // Opens the output for `path`. With allowSpecial false a terminal, pipe or device is refused.
  // Returns false with a one-line reason.
  bool open(const std::string& path, std::string& error, bool allowSpecial = true);
  // Opens the output `name` inside `directory`, following no symbolic link: a link standing
  // where the file goes is refused, as is anything but a regular file. Messages name it as
  // "DIRECTORY/NAME".
  bool openIn(const OutputDirectory& directory, const std::string& name, std::string& error);

  void write(const void* data, size_t bytes);
  void write(std::string_view text) { write(text.data(), text.size()); }

  // Whether rewrite() can go back: a temporary file, or standard output redirected to a
  // regular file that is not opened for appending. A pipe or device cannot.
  bool canGoBack() const { return file_ && (!direct_ || seekable_); }

  // Writes over bytes already written, at `offset` from the start, and goes back to the end.
  // Fails the file where it cannot go back.
  void rewrite(uint64_t offset, const void* data, size_t bytes);

  // For an encoder that moves about in what it writes (FLAC completes its header at the end):
  // the position from the start, moved as fseek moves it (-1 with errno ESPIPE where the file
  // cannot go back, and with the write's errno when what is buffered cannot be written), and
  // the length written so far.
  long long seek(long long offset, int whence);
  long long tell() const { return position_; }
  long long length() const { return end_; }

  // Flushes, syncs and closes the file and renames it into place. Returns false with a reason
  // (the temporary file is then removed and the target left as it was).
  bool commit(std::string& error);

  // Removes the temporary file now; the target stays as it was.
  void abandon();

  // The file descriptor being written, for a writer that writes through it itself (nothing
  // may be written through write() as well); -1 when nothing is open.
  int descriptor() const;

  // The temporary file being written, in the target's directory ("" for direct output or when
  // nothing is open).
  const std::string& temporaryPath() const { return temp_; }

  // True once a write, flush or close has failed; later writes are dropped.
  bool failed() const { return !error_.empty(); }
  // The first failure, as commit() would report it ("" while there is none), and its errno.
  const std::string& failure() const { return error_; }
  int failedErrno() const { return errno_; }

 private:
  void fail(const char* what);
  bool openPlace(int directory, const std::string& name, const std::string& shown,
                 bool allowSpecial, std::string& error);
  void closeDirectory();

  std::string path_;     // as the caller named it, for messages
  int directory_ = -1;   // the target's directory, owned
  std::string name_;     // the target in it
  std::string temp_;     // the temporary file in it
  int tempTicket_ = -1;  // the temporary file's entry in the signal-time cleanup
  std::FILE* file_ = nullptr;
  bool direct_ = false;    // written in place: standard output, a terminal, pipe or device
  bool seekable_ = false;  // direct output that can go back (standard output to a file)
  long long base_ = 0;     // where direct output started
  std::string error_;      // the first failure
  int errno_ = 0;
  long long position_ = 0;  // where the next write goes, from the start
  long long end_ = 0;       // the bytes written, from the start
};

// Writes `data` to `path` through an AtomicFile. Returns false with a reason.
bool writeFileAtomically(const std::string& path, std::string_view data, std::string& error);

}  // namespace fg
