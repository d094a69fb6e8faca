#include "tools/songtool/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace songtool {
namespace {

std::string reason(const std::string& path, const char* what) {
  return path + ": " + what + ": " + std::strerror(errno);
}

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
  std::string temp = path + ".tmp-XXXXXX";
  const int fd = ::mkstemp(temp.data());
  if (fd < 0) {
    error = reason(path, "cannot create a temporary file beside it");
    return false;
  }
  // mkstemp makes the file private; give it the mode a plain creat() would.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  bool ok = ::fchmod(fd, 0666 & ~mask) == 0;
  if (!ok) error = reason(temp, "cannot set the mode");
  if (ok && !writeAll(fd, data)) {
    error = reason(temp, "cannot write");
    ok = false;
  }
  if (ok && ::fsync(fd) != 0) {
    error = reason(temp, "cannot flush");
    ok = false;
  }
  if (::close(fd) != 0 && ok) {
    error = reason(temp, "cannot close");
    ok = false;
  }
  if (ok && ::rename(temp.c_str(), path.c_str()) != 0) {
    error = reason(path, "cannot rename the finished file into place");
    ok = false;
  }
  if (!ok) ::unlink(temp.c_str());
  return ok;
}

}  // namespace songtool
