/*
 * Reads whole inputs into memory and writes outputs so that a regular file is replaced only by a
 * finished one. A write first resolves its target: standard output and special files get the bytes
 * directly, while a regular or new file is built as a temporary neighbour, flushed, closed and
 * then renamed over the target. Failures come back as false with a one-line text. Where that text
 * quotes errno, it has to be built before another system call can change the value.
 */
#include "tools/songtool/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace songtool {
namespace {

std::string reason(const std::string& path, const char* what) {
  return path + ": " + what + ": " + std::strerror(errno);
}

// write() may take fewer bytes than it is offered, as with a pipe, and a signal can interrupt it,
// so the loop goes on from done until everything is out.
bool writeAll(int fd, std::string_view data) {
  size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += size_t(n);
  }
  return true;
}

}  // namespace

bool resolveOutput(const std::string& path, OutputTarget& target, std::string& error) {
  target = OutputTarget{path, false};
  struct stat info {};
  // Every lstat failure counts as a new file. If the path is unusable for another reason, such as
  // a missing directory, creating the temporary file reports it.
  if (::lstat(path.c_str(), &info) != 0) return true;  // a new file
  if (S_ISLNK(info.st_mode)) {
    // Replace the file the link points to, not the link.
    char* real = ::realpath(path.c_str(), nullptr);
    if (!real) return true;  // a dangling link: the rename replaces it
    target.path = real;
    std::free(real);
    if (::stat(target.path.c_str(), &info) != 0) return true;
  }
  if (S_ISDIR(info.st_mode)) {
    error = path + ": is a directory";
    return false;
  }
  target.special = !S_ISREG(info.st_mode);
  return true;
}

bool readWholeFile(const std::string& path, std::vector<uint8_t>& bytes, std::string& error) {
  bytes.clear();
  const bool standardInput = path == "-";
  const int fd = standardInput ? STDIN_FILENO : ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    error = reason(path, "cannot open");
    return false;
  }
  struct stat info {};
  if (::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) {
    error = path + ": is a directory";
    if (!standardInput) ::close(fd);
    return false;
  }
  bool ok = true;
  uint8_t chunk[65536];
  while (true) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      error = reason(path, "cannot read");
      ok = false;
      break;
    }
    if (n == 0) break;
    // Tested before the chunk is appended, so the buffer never holds more than the limit, even for
    // a pipe whose size is not known beforehand.
    if (bytes.size() + size_t(n) > kMaxInputBytes) {
      error = path + ": larger than " + std::to_string(kMaxInputBytes >> 20) +
              " MiB, which no song reaches";
      ok = false;
      break;
    }
    bytes.insert(bytes.end(), chunk, chunk + n);
  }
  if (!standardInput) ::close(fd);
  return ok;
}

bool writeFileAtomically(const std::string& path, std::string_view data, std::string& error) {
  if (path == "-") {
    if (!writeAll(STDOUT_FILENO, data)) {
      error = reason("standard output", "cannot write");
      return false;
    }
    return true;
  }
  OutputTarget target;
  if (!resolveOutput(path, target, error)) return false;
  if (target.special) {
    // A terminal, pipe or device: nothing to replace atomically, and renaming over it would
    // destroy the device node.
    const int fd = ::open(target.path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
      error = reason(path, "cannot open");
      return false;
    }
    const bool ok = writeAll(fd, data);
    // The reason is built before close(), which could overwrite errno.
    if (!ok) error = reason(path, "cannot write");
    ::close(fd);
    return ok;
  }
  std::string temp = target.path + ".tmp-XXXXXX";
  const int fd = ::mkstemp(temp.data());
  if (fd < 0) {
    error = reason(path, "cannot create a temporary file beside it");
    return false;
  }
  // mkstemp makes the file private; give it the mode a plain creat() would.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  // The mask can be read only by setting it, hence the pair of umask calls. With a mask of 022 the
  // file gets 0666 & ~022 = 0644.
  bool ok = ::fchmod(fd, 0666 & ~mask) == 0;
  if (!ok) error = reason(temp, "cannot set the mode");
  if (ok && !writeAll(fd, data)) {
    error = reason(temp, "cannot write");
    ok = false;
  }
  // Flushing before the rename keeps a crash from leaving the target's name on a file whose
  // contents never reached the disk.
  if (ok && ::fsync(fd) != 0) {
    error = reason(temp, "cannot flush");
    ok = false;
  }
  if (::close(fd) != 0 && ok) {
    error = reason(temp, "cannot close");
    ok = false;
  }
  if (ok && ::rename(temp.c_str(), target.path.c_str()) != 0) {
    error = reason(path, "cannot rename the finished file into place");
    ok = false;
  }
  // Any failed step ends here, and the temporary file goes while the old target is still in place.
  if (!ok) ::unlink(temp.c_str());
  return ok;
}

}  // namespace songtool
