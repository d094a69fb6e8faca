/*
 * Reads whole files into memory and replaces output files in one step. AtomicFile::open picks one
 * of two routes: standard output and special files are written directly, while other targets get a
 * temporary file in the same directory, registered for cleanup on signals. Writes go through stdio
 * and stop at the first failure, which is kept in error_ until commit reports it. Without a
 * failure, commit syncs, closes and renames the temporary file; otherwise abandon removes it, as
 * the destructor also does.
 */
#include "io/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "io/temporary_files.h"

namespace fg {
namespace {

// Takes the errno value as an argument, so building the message cannot change it first.
std::string reason(const std::string& path, const char* what, int error) {
  return path + ": " + what + ": " + std::strerror(error);
}

}  // namespace

bool resolveOutput(const std::string& path, OutputTarget& target, std::string& error) {
  target = OutputTarget{path, false};
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return true;  // a new file
  if (S_ISLNK(info.st_mode)) {
    // Replace the file the link points to, not the link.
    char* real = ::realpath(path.c_str(), nullptr);
    if (!real) return true;  // a dangling link: the rename replaces it
    target.path = real;
    std::free(real);
    // From here info describes the file behind the link, so the directory and special checks below
    // apply to that file.
    if (::stat(target.path.c_str(), &info) != 0) return true;
  }
  if (S_ISDIR(info.st_mode)) {
    error = path + ": is a directory";
    return false;
  }
  target.special = !S_ISREG(info.st_mode);
  return true;
}

bool readWholeFile(const std::string& path, std::vector<uint8_t>& bytes, std::string& error,
                   size_t maxBytes) {
  bytes.clear();
  const bool standardInput = path == "-";
  const int fd = standardInput ? STDIN_FILENO : ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    error = reason(path, "cannot open", errno);
    return false;
  }
  struct stat info {};
  // A failed fstat is not an error: the checks on type and size are skipped and the read loop
  // decides.
  const bool known = ::fstat(fd, &info) == 0;
  if (known && S_ISDIR(info.st_mode)) {
    error = path + ": is a directory";
    if (!standardInput) ::close(fd);
    return false;
  }
  const std::string tooLarge =
      path + ": larger than " + std::to_string(maxBytes >> 20) + " MiB, more than any song needs";
  // Only a regular file's size is known beforehand; pipes, and files that grow while being read,
  // are caught by the check in the loop.
  if (known && S_ISREG(info.st_mode) && uint64_t(info.st_size) > maxBytes) {
    error = tooLarge;
    if (!standardInput) ::close(fd);
    return false;
  }
  bool ok = true;
  uint8_t chunk[65536];
  while (true) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0) {
      // A signal interrupted the read before it delivered data, so it is tried again.
      if (errno == EINTR) continue;
      error = reason(path, "cannot read", errno);
      ok = false;
      break;
    }
    if (n == 0) break;
    // Checked before inserting, so the vector never passes maxBytes; exactly maxBytes is still
    // accepted.
    if (bytes.size() + size_t(n) > maxBytes) {
      error = tooLarge;
      ok = false;
      break;
    }
    bytes.insert(bytes.end(), chunk, chunk + n);
  }
  if (!standardInput) ::close(fd);
  return ok;
}

AtomicFile::~AtomicFile() {
  abandon();
}

bool AtomicFile::open(const std::string& path, std::string& error, bool allowSpecial) {
  // Makes the object reusable: an output still open is dropped, and its temporary file removed,
  // before the new path is taken.
  abandon();
  installTemporaryFileCleanup();
  path_ = path;
  error_.clear();
  if (path == "-") {
    file_ = stdout;
    direct_ = true;
    return true;
  }
  OutputTarget target;
  if (!resolveOutput(path, target, error)) return false;
  target_ = target.path;
  if (target.special) {
    if (!allowSpecial) {
      error = path + ": not a regular file";
      return false;
    }
    // A terminal, pipe or device: nothing to replace atomically, and renaming over it would
    // destroy the device node.
    file_ = std::fopen(target_.c_str(), "wb");
    if (!file_) {
      error = reason(path, "cannot open", errno);
      return false;
    }
    direct_ = true;
    return true;
  }
  std::string temp = target_ + ".tmp-XXXXXX";
  int ticket = -1;
  // Fills in the XXXXXX in place, so temp_ can be set only afterwards. The ticket may be -1
  // although the descriptor is good.
  const int fd = makeTemporaryFile(temp.data(), ticket);
  if (fd < 0) {
    error = reason(path, "cannot create a temporary file beside it", errno);
    return false;
  }
  temp_ = temp;
  tempTicket_ = ticket;
  // mkstemp makes the file private; give it the mode a plain creat() would.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  // The mask can only be read by setting it, hence the two umask calls above. With a mask of 022
  // the mode becomes 0666 & ~022 = 0644.
  if (::fchmod(fd, 0666 & ~mask) != 0) {
    // The message is built before close, which may change errno. file_ is still null here, so
    // abandon would not close the descriptor.
    error = reason(temp_, "cannot set the mode", errno);
    ::close(fd);
    abandon();
    return false;
  }
  file_ = ::fdopen(fd, "wb");
  if (!file_) {
    error = reason(temp_, "cannot open", errno);
    ::close(fd);
    abandon();
    return false;
  }
  direct_ = false;
  return true;
}

void AtomicFile::fail(const char* what) {
  // Named as the caller named it: the temporary file is gone by the time anyone reads this.
  if (error_.empty()) error_ = reason(path_, what, errno);
}

void AtomicFile::write(const void* data, size_t bytes) {
  if (!file_ || !error_.empty() || bytes == 0) return;
  if (std::fwrite(data, 1, bytes, file_) != bytes) fail("cannot write");
}

int AtomicFile::descriptor() const {
  return file_ ? ::fileno(file_) : -1;
}

void AtomicFile::rewrite(uint64_t offset, const void* data, size_t bytes) {
  if (!file_ || !error_.empty()) return;
  if (direct_) {
    // No system call has failed at this point, so errno is set by hand for fail() to read.
    errno = ESPIPE;
    fail("cannot go back");
    return;
  }
  if (std::fseek(file_, long(offset), SEEK_SET) != 0) {
    fail("cannot go back");
    return;
  }
  if (std::fwrite(data, 1, bytes, file_) != bytes) fail("cannot write");
  // Without the return to the end, the next write would land just after the patched bytes.
  if (std::fseek(file_, 0, SEEK_END) != 0) fail("cannot go back");
}

bool AtomicFile::commit(std::string& error) {
  if (!file_) {
    error = error_.empty() ? path_ + ": not open" : error_;
    return false;
  }
  // Standard output is never closed here, so this flush is what brings its write errors to light.
  if (error_.empty() && std::fflush(file_) != 0) fail("cannot write");
  if (direct_) {
    if (file_ != stdout && std::fclose(file_) != 0) fail("cannot close");
    file_ = nullptr;
  } else {
    // Synced before the rename, so the target's name does not come to stand for data that has not
    // reached the disk.
    if (error_.empty() && ::fsync(::fileno(file_)) != 0) fail("cannot flush");
    // Closed even after an earlier failure, to release the descriptor; fail() keeps the first
    // reason.
    if (std::fclose(file_) != 0) fail("cannot close");
    file_ = nullptr;
    if (error_.empty() && ::rename(temp_.c_str(), target_.c_str()) != 0)
      error_ = reason(path_, "cannot rename the finished file into place", errno);
  }
  if (!error_.empty()) {
    error = error_;
    abandon();
    return false;
  }
  // Forgotten only after the rename. A signal in between would unlink a name that no longer
  // exists, which does nothing.
  forgetTemporaryFile(tempTicket_);
  tempTicket_ = -1;
  temp_.clear();
  return true;
}

void AtomicFile::abandon() {
  if (file_ && file_ != stdout) std::fclose(file_);
  file_ = nullptr;
  // Unlinked while still registered, so a signal between the two steps cannot leave the file
  // behind.
  if (!temp_.empty()) ::unlink(temp_.c_str());
  forgetTemporaryFile(tempTicket_);
  tempTicket_ = -1;
  temp_.clear();
}

bool writeFileAtomically(const std::string& path, std::string_view data, std::string& error) {
  AtomicFile file;
  if (!file.open(path, error)) return false;
  file.write(data);
  return file.commit(error);
}

}  // namespace fg
